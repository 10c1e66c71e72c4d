// app.h: the App, which draws the whole user interface once per frame from the Worker's current
// Snapshot and turns every action into a Job. It owns the Worker and the UI state the screens keep
// between frames (input buffers, selections, pane drag state); it never touches the Core.
#pragma once

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/config.h"
#include "core/state/snapshot.h"
#include "core/worker.h"
#include "device/device_transport.h"
#include "platform/file_dialog.h"
#include "ui/message_list.h"

namespace halyx {

// The pages of the page pane, in the rail's order of the Page table.
enum class Page : int {
  Messages = 0,
  Safety = 1,
  Wire = 2,
  Devices = 3,
  Alerts = 4,
  Settings = 5,
  Forums = 6,
  Communities = 7,
};

// The three movable panes.
enum class PaneKind : int { Rail = 0, Friends = 1, Page = 2 };

// Where posted jobs go: the Worker in the program, a recorder in tests.
using JobPoster = std::function<void(std::string label, std::function<void(Core&)> run)>;

struct PaneRect {
  float left = 0, top = 0, right = 0, bottom = 0;
};

class App {
 public:
  // Builds the Worker (which builds the Core; its errors propagate) with zeroed UI state.
  App(const AppConfig& config, std::string profile, Clock& clock = steadyClock());
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // One frame of the whole UI from the Worker's current Snapshot; called between ImGui's new
  // frame and its render.
  void drawFrame();

  // One frame from the given Snapshot (tests draw made-up ones).
  void drawFrame(const Snapshot& snapshot);

  // Sends posted jobs to `poster` instead of the Worker.
  void routeJobs(JobPoster poster) { poster_ = std::move(poster); }

  Page page() const { return page_; }

  // The e-mail step, the e-mail code of the remote check, and the profile picture
  // (email_enroll.cpp, profile_section.cpp).
  // Asks `dialog` instead of the desktop's file dialog for a picture (tests).
  void routePictureDialog(std::function<FileChoice()> dialog);
  // Looks for the board's boot drive with `finder` instead of this machine's drives (tests).
  void routeBootDrive(BootDriveFinder finder) { findBootDrive_ = std::move(finder); }
  // The "You" part of Settings: the own picture and name, and choosing or removing the picture.
  void drawProfileSection(const Snapshot& snapshot);
  // One entry of the in-app picture picker.
  struct PickerEntry {
    std::string name;
    bool folder = false;
  };

 private:
  void drawEmailEnroll(const Snapshot& snapshot);
  void drawRemoteEmailCode(const Snapshot& snapshot);
  void postBindEmail();
  void postCodeCheck(const std::string& emailId, std::array<char, 16>& buffer, bool remote);
  void postCodeResend(const std::string& emailId);
  // `background`: the file becomes the window's background picture, else the profile picture.
  void choosePicture(bool background);
  void usePictureFile(const std::filesystem::path& path);
  void useBackgroundFile(const std::filesystem::path& path);
  void drawPicturePicker(bool idle);

 private:
  void post(std::string label, std::function<void(Core&)> run);
  void requestLogout();

  void drawOverlay(const Snapshot& snapshot, bool mainLayout);
  void drawGate(const Snapshot& snapshot);
  void drawWelcome(const Snapshot& snapshot);
  // The board part of sign-up; `canBuild` when the username and PIN are good enough to start.
  void drawSignUpBoard(const Snapshot& snapshot, bool canBuild);
  // Copies the prepared image onto the board's boot drive once each time the drive appears, and
  // tries again 1.5 seconds after a failed copy.
  void watchBootDrive(const Snapshot& snapshot);
  void drawUnlock(const Snapshot& snapshot);
  void drawUnlockHere(const Snapshot& snapshot);
  void drawForgotPin(const Snapshot& snapshot);
  void drawRemoteCheck(const Snapshot& snapshot);
  void drawTerms(const Snapshot& snapshot);
  void drawTermsText();
  void drawLinkStart(const Snapshot& snapshot);
  void drawLinkWait(const Snapshot& snapshot);
  void drawIslands(const Snapshot& snapshot);
  void drawPane(const Snapshot& snapshot, PaneKind kind, const PaneRect& slot, bool compactRail);
  void updateDrag(float dt);
  void drawRail(const Snapshot& snapshot, bool compact);
  void drawPage(const Snapshot& snapshot);
  void drawAlerts(const Snapshot& snapshot);
  void drawDevices(const Snapshot& snapshot);
  void drawLinkApproval(const Snapshot& snapshot);
  void drawContacts(const Snapshot& snapshot);
  void drawChat(const Snapshot& snapshot);
  void drawBanner(const Snapshot& snapshot, const Contact& contact);
  void drawMessageList(const Snapshot& snapshot, const Contact& contact);
  void drawQueuedMessages(const Snapshot& snapshot, const Contact& contact, float x, float textX,
                          const MessageMetrics& metrics);
  void drawComposer(const Snapshot& snapshot, const Contact& contact);
  void drawSecurity(const Snapshot& snapshot);
  // The Forums page (forums.cpp, forum_post.cpp, forum_moderation.cpp) and the reports thread.
  void drawForums(const Snapshot& snapshot);
  void adoptForumResults(const Snapshot& snapshot);
  void drawForumCategories(const Snapshot& snapshot);
  void drawForumPosts(const Snapshot& snapshot);
  void drawPinnedPosts(const Snapshot& snapshot);
  void drawNewPostForm(const Snapshot& snapshot);
  void drawCategoryPosts(const Snapshot& snapshot);
  void drawForumPost(const Snapshot& snapshot);
  void drawForumReplies(const Snapshot& snapshot, const BoardPost& post);
  void drawForumReportForm(const Snapshot& snapshot, const std::string& postId, const std::string& replyId);
  void drawForumBanForm(const Snapshot& snapshot);
  void drawForumModeration(const Snapshot& snapshot);
  void openForumPost(const std::string& categoryId, const std::string& postId);
  void drawReportThread(const Snapshot& snapshot);

  // Settings and Wire pages (settings.cpp, appearance_controls.cpp, wire.cpp).
  void drawSettings(const Snapshot& snapshot);
  void drawAppearanceSection();
  void drawBackgroundPictureChoice();
  void drawLockSettings();
  void drawFirmwareLines(const Snapshot& snapshot);
  void drawTransport(const Snapshot& snapshot);
  void drawWire(const Snapshot& snapshot);
  void appearanceChanged();

  // The Communities page (communities.cpp, community_room.cpp).
  void drawCommunities(const Snapshot& snapshot);
  void adoptCommunitySelection(const Snapshot& snapshot);
  void drawCommunityColumn(const Snapshot& snapshot);
  void drawChannelColumn(const Snapshot& snapshot, const Community* community);
  void drawCommunityRoom(const Snapshot& snapshot, const Community* community, const Channel* channel);
  void drawRolesAndAccess(const Snapshot& snapshot, const Community& community, const Channel& channel);
  void drawCommunityPeople(const Snapshot& snapshot, const Community& community);
  void drawChannelChat(const Snapshot& snapshot, const Community& community, const Channel& channel);

  void postCreateAccount(const Snapshot& snapshot);
  void postUnlock(const Snapshot& snapshot, bool withPin);
  void postRemoteCheck();
  void postSetAside();
  void postStartLink();
  void wipePin();

  Worker worker_;  // first member: built first, and stopped last
  JobPoster poster_;

  // Navigation.
  Page page_ = Page::Messages;
  int gateTab_ = 0;  // 0 Log in, 1 Sign up, 2 Link this PC
  bool loggingOut_ = false;
  bool termsChecked_ = false;

  // Pane drag state.
  int dragPane_ = -1;
  int settlingPane_ = -1;
  float settle_ = 0;
  std::array<PaneRect, 3> paneRects_{};
  std::array<float, 2> dragPos_{};     // top-left of the dragged pane
  std::array<float, 2> grabOffset_{};  // mouse position inside the dragged pane's bar
  std::array<float, 3> lift_{};        // shadow strength per pane kind
  std::array<float, 3> hoverGlow_{};   // drop-target highlight per pane kind
  std::array<float, 2> settleFrom_{};  // where the dropped pane started its settle
  double pulseClock_ = 0;              // seconds the outlines have pulsed; still while idle
  bool gripHot_ = false;               // a pane's grip was under the mouse in the last frame

  // Onboarding input buffers (sizes include the terminating zero).
  std::array<char, 32> username_{};
  std::array<char, 128> pin_{};
  std::array<char, 256> email_{};
  std::array<char, 16> emailCode_{};
  std::array<char, 64> deviceName_{};
  std::array<char, 64> linkCode_{};  // a link code typed on the primary device
  bool useBoard_ = false;
  bool showTermsText_ = false;
  bool forgotPinOpen_ = false;
  bool startOverChecked_ = false;
  bool focusUnlockPin_ = true;  // the unlock PIN field takes the focus when it appears
  int lastScreen_ = -1;
  // The boot-drive watch: whether an image was copied since the board option was switched on,
  // whether the drive now present already had its copy, when to try again after a failed copy,
  // the running copy job's outcome, and where boot drives are looked for.
  enum class CopyOutcome { Running, Done, Failed };
  bool copyDone_ = false;
  bool copiedToThisDrive_ = false;
  bool bootDrivePresent_ = false;
  double retryAt_ = 0;
  std::shared_ptr<std::atomic<CopyOutcome>> copyJob_;
  BootDriveFinder findBootDrive_;

  // Messaging: the open conversation (shared by the Messages and Safety pages), the Friends
  // pane's fields, the composer and the report reason.
  std::string selectedConversation_;
  std::array<char, 32> filter_{};
  std::array<char, 40> add_{};
  std::array<char, 16384> composer_{};
  int reportReason_ = 0;
  MessageLayout messageLayout_;  // the open conversation's measured list

  // Settings: the new PIN's confirmation (the new PIN itself is pin_), and whether the style is
  // rebuilt from the appearance settings before the next frame draws.
  std::array<char, 128> pinConfirm_{};
  bool requireHello_ = false;
  bool restyle_ = false;

  // The e-mail step's code field, and the profile picture's chooser: the error of the last
  // chosen file, the dialog (the desktop's when empty) and the in-app picker used without one.
  std::array<char, 16> enrolCode_{};
  std::string pictureError_;
  std::function<FileChoice()> pictureDialog_;
  bool pickerOpen_ = false;
  std::filesystem::path pickerFolder_;
  std::vector<PickerEntry> pickerEntries_;
  bool pickerForBackground_ = false;  // the open picker chooses the background picture

  // Forums: the board owner's account, the selections (ids; "*pinned" is the pinned posts), the
  // open forms, their input buffers, and the report ids last marked as read.
  std::string forumOwner_;
  std::string selectedCategory_;
  std::string seenCreatedCategory_;
  std::string selectedPost_;
  std::string seenCreatedPost_;
  std::string loadedPost_;  // the post an "Opening post" job was last posted for
  bool newPostOpen_ = false;
  bool reportOpen_ = false;     // the report form of the open post
  std::string reportReplyId_;   // the reply whose report form is open; empty when none
  std::string banTarget_;       // the account whose ban form is open; empty when none
  int replySentAt_ = -1;        // the open post's reply count when a reply was sent; -1 when none
  std::array<char, 40> categoryName_{};
  std::array<char, 128> postTitle_{};
  std::array<char, 4096> postBody_{};
  std::array<char, 2048> reply_{};
  std::array<char, 208> reportText_{};
  std::array<char, 208> banReason_{};
  std::array<char, 32> modUser_{};
  std::vector<std::string> lastReportIds_;

  // Communities page: the community and channel shown (ids, empty when none), the last created
  // ids already taken up, the channel last opened on the Core, whether the room shows the roles
  // and access instead of the chat, and the input buffers.
  std::string selectedCommunity_;
  std::string selectedChannel_;
  std::string seenCreatedCommunity_;
  std::string seenCreatedChannel_;
  std::string openedChannel_;
  bool rolesOpen_ = false;
  std::array<char, 40> communityName_{};
  std::array<char, 24> inviteCode_{};
  std::array<char, 40> channelName_{};
  std::array<char, 40> roleName_{};
  std::array<char, 2048> channelMessage_{};
};

}  // namespace halyx
