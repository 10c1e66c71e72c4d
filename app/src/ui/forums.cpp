// forums.cpp: the Forums page: its layout, the categories column, the posts of a category, the
// pinned posts and the new post form, and selecting what a finished job created.
#include "ui/forums.h"

#include <algorithm>
#include <string>

#include <imgui.h>

#include "appearance/appearance.h"
#include "core/account/names.h"
#include "core/communities/community.h"
#include "ui/app.h"
#include "ui/widgets.h"

namespace halyx {
namespace {

// Returns a pointer into board.categories, or null when no category has the id.
const BoardCategory* findCategory(const ForumBoard& board, const std::string& id) {
  const auto found = std::find_if(board.categories.begin(), board.categories.end(),
                                  [&id](const BoardCategory& category) { return category.id == id; });
  return found == board.categories.end() ? nullptr : &*found;
}

// A board text shown as one selectable label: "#" would start a widget id.
std::string withoutHashes(std::string text) {
  // Every "#" becomes a space, so "C# tips" turns into "C  tips" and cannot form the "##" that
  // ends an ImGui label.
  std::replace(text.begin(), text.end(), '#', ' ');
  return text;
}

}  // namespace

// For example, title "Help" by "ana" with 2 replies gives "Help   @ana   2", and a post with no
// replies omits the count.
std::string forumPostLine(const BoardPost& post) {
  std::string line = post.title + "   @" + post.by;
  if (post.replyCount != 0) line += "   " + std::to_string(post.replyCount);
  return withoutHashes(std::move(line));
}

// True only when trimSpace leaves something, so a whitespace-only field counts as empty.
bool hasText(const char* text) { return !trimSpace(text).empty(); }

// The trimmed length must be 3 to 32 inclusive. "  ab  " trims to 2 and fails.
bool categoryNameFits(const char* text) {
  const std::size_t length = trimSpace(text).size();
  return length >= 3 && length <= 32;
}

bool canGrantModerator(const std::string& name, const std::string& owner) {
  return isValidUsername(name) && name != owner;
}

// The report's own category wins. Otherwise the reported post's category on the board is used, and
// an empty string if the post is not there.
std::string reportCategory(const ForumBoard& board, const BoardReport& report) {
  if (!report.category.empty()) return report.category;
  const BoardPost* post = findBoardPost(board, report.post);
  return post == nullptr ? std::string() : post->category;
}

// Returns an empty string when the post is not on the board or the reported reply is not among its
// replies.
std::string reportedText(const ForumBoard& board, const BoardReport& report) {
  const BoardPost* post = findBoardPost(board, report.post);
  if (post == nullptr) return {};
  if (report.reply.empty()) return post->body;
  for (const BoardReply& reply : post->replies) {
    if (reply.id == report.reply) return reply.body;
  }
  return {};
}

// Returning clicked && enabled guarantees that a disabled button never reports a click.
bool jobButton(const char* label, bool enabled) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::Button(label);
  ImGui::EndDisabled();
  return clicked && enabled;
}

// This is the one place that resets all per-post UI state. Clearing loadedPost_ makes
// drawForumPost load the new selection, and setting replySentAt_ to -1 stops the reply arrival
// check.
void App::openForumPost(const std::string& categoryId, const std::string& postId) {
  selectedCategory_ = categoryId;
  selectedPost_ = postId;
  loadedPost_.clear();
  newPostOpen_ = false;
  reportOpen_ = false;
  reportReplyId_.clear();
  banTarget_.clear();
  replySentAt_ = -1;
}

// Job results are adopted before drawing. Below 720*s of width the categories stack above the
// posts, with a height of min(38% of the height, 220*s). Otherwise they sit side by side, with a
// width of min(34% of the width, 260*s). At s=1 and 1000 px that width is 260.
void App::drawForums(const Snapshot& snapshot) {
  if (snapshot.board.banned) wrappedColored(kWarningColor, "You are banned from posting. You can still read.");
  adoptForumResults(snapshot);
  const float s = effectiveScale();
  const ImVec2 room = ImGui::GetContentRegionAvail();
  if (room.x < 720 * s) {
    ImGui::BeginChild("board-cats", ImVec2(0, std::min(room.y * 0.38f, 220 * s)), true);
    drawForumCategories(snapshot);
    ImGui::EndChild();
  } else {
    ImGui::BeginChild("board-cats", ImVec2(std::min(room.x * 0.34f, 260 * s), 0), true);
    drawForumCategories(snapshot);
    ImGui::EndChild();
    ImGui::SameLine();
  }
  ImGui::BeginChild("board-posts", ImVec2(0, 0), true);
  drawForumPosts(snapshot);
  // The moderation section is hidden while the new post form is open.
  if (isForumModerator(snapshot.board) && !newPostOpen_) drawForumModeration(snapshot);
  ImGui::EndChild();
}

// A category or post a finished job created is selected once; a selection the board no longer
// has is dropped.
void App::adoptForumResults(const Snapshot& snapshot) {
  const ForumBoard& board = snapshot.board;
  // Remembering the last adopted id means a result that stays in the snapshot is acted on once,
  // not every frame, so the user can still navigate away.
  if (!snapshot.createdCategoryId.empty() && snapshot.createdCategoryId != seenCreatedCategory_) {
    seenCreatedCategory_ = snapshot.createdCategoryId;
    openForumPost(snapshot.createdCategoryId, "");
    categoryName_.fill('\0');
  }
  if (!snapshot.createdPostId.empty() && snapshot.createdPostId != seenCreatedPost_) {
    seenCreatedPost_ = snapshot.createdPostId;
    const BoardPost* post = findBoardPost(board, snapshot.createdPostId);
    // The new post's category is used when the board already has the post; otherwise the current
    // category is kept.
    openForumPost(post != nullptr ? post->category : selectedCategory_, snapshot.createdPostId);
    postTitle_.fill('\0');
    postBody_.fill('\0');
  }
  // The Pinned entry is not a board category and is never dropped. A missing category is dropped
  // only while no job runs.
  const bool categoryGone = !selectedCategory_.empty() && selectedCategory_ != kPinnedCategory &&
                            findCategory(board, selectedCategory_) == nullptr;
  if (categoryGone && snapshot.busy.empty()) openForumPost("", "");
}

void App::drawForumCategories(const Snapshot& snapshot) {
  const ForumBoard& board = snapshot.board;
  mutedText("New category");
  ImGui::SetNextItemWidth(-1);
  ImGui::InputTextWithHint("##catname", "Questions", categoryName_.data(), categoryName_.size());
  const bool canCreate = categoryNameFits(categoryName_.data()) && snapshot.busy.empty() && !board.banned;
  if (primaryButton("Create category", canCreate)) {
    Worker* worker = &worker_;
    const std::string name = categoryName_.data();
    // The new category's id goes into the worker's results, where adoptForumResults selects it on
    // a later frame.
    post("Creating category",
         [worker, name](Core& core) { worker->results().createdCategoryId = core.createCategory(name); });
  }
  ImGui::Spacing();
  if (ImGui::Selectable("Pinned", selectedCategory_ == kPinnedCategory)) openForumPost(kPinnedCategory, "");
  for (const BoardCategory& category : board.categories) {
    ImGui::PushID(category.id.c_str());
    // Pushing the category id keeps the rows distinct even when two names read the same after the
    // "#" replacement.
    if (ImGui::Selectable(withoutHashes(category.name).c_str(), selectedCategory_ == category.id)) {
      openForumPost(category.id, "");
    }
    ImGui::PopID();
  }
  if (board.categories.empty()) mutedText("No categories yet.");
}

void App::drawForumPosts(const Snapshot& snapshot) {
  // The order sets precedence: Pinned, then the new post form, then an open post, then the
  // category's list, then the intro text.
  if (selectedCategory_ == kPinnedCategory) {
    drawPinnedPosts(snapshot);
  } else if (newPostOpen_) {
    drawNewPostForm(snapshot);
  } else if (!selectedPost_.empty()) {
    drawForumPost(snapshot);
  } else if (!selectedCategory_.empty()) {
    drawCategoryPosts(snapshot);
  } else {
    ImGui::TextWrapped(
        "Categories are public. Create one, or pick one. A post is the question or the note, written when you "
        "create it. Anyone with an account can read it and reply. Report a post if it should come down.");
  }
}

void App::drawPinnedPosts(const Snapshot& snapshot) {
  ImGui::TextWrapped("Saved on this PC for later.");
  for (const std::string& id : snapshot.state.pins) {
    ImGui::PushID(id.c_str());
    const BoardPost* pinned = findBoardPost(snapshot.board, id);
    if (pinned != nullptr) {
      // Pinned posts found on the board open in their own category.
      if (ImGui::Selectable(withoutHashes(pinned->title).c_str())) openForumPost(pinned->category, id);
    } else {
      ImGui::TextUnformatted("A pinned post is gone.");
      ImGui::SameLine();
      // A pin whose post is not on the board can only be unpinned.
      if (jobButton("Unpin", snapshot.busy.empty())) {
        post("Unpinning", [id](Core& core) { core.setPinned(id, false); });
      }
    }
    ImGui::PopID();
  }
  if (snapshot.state.pins.empty()) mutedText("Pin a post and it stays here.");
}

void App::drawNewPostForm(const Snapshot& snapshot) {
  const float s = effectiveScale();
  const BoardCategory* category = findCategory(snapshot.board, selectedCategory_);
  if (category != nullptr) mutedText(category->name.c_str());
  ImGui::TextUnformatted("Title");
  ImGui::SetNextItemWidth(-1);
  ImGui::InputTextWithHint("##posttitle", "What do you want to ask or share?", postTitle_.data(), postTitle_.size());
  ImGui::TextUnformatted("Post");
  ImGui::InputTextMultiline("##postbody", postBody_.data(), postBody_.size(), ImVec2(-1, 140 * s));
  const bool canPost = hasText(postTitle_.data()) && hasText(postBody_.data()) && snapshot.busy.empty();
  if (primaryButton("Post", canPost, false)) {
    Worker* worker = &worker_;
    const std::string categoryId = selectedCategory_;
    const std::string title = postTitle_.data();
    const std::string body = postBody_.data();
    // The created post's id is stored for adoptForumResults, which opens the post and clears the
    // form.
    post("Posting", [worker, categoryId, title, body](Core& core) {
      worker->results().createdPostId = core.createPost(categoryId, title, body);
    });
  }
  ImGui::SameLine();
  if (ImGui::Button("Cancel")) newPostOpen_ = false;
}

void App::drawCategoryPosts(const Snapshot& snapshot) {
  const ForumBoard& board = snapshot.board;
  const bool idle = snapshot.busy.empty();
  ImGui::BeginDisabled(board.banned);
  // The extra banned check keeps the click from counting even though the button is already
  // disabled.
  if (ImGui::Button("New post") && !board.banned) newPostOpen_ = true;
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (jobButton("Refresh", idle)) post("Refreshing forums", [](Core& core) { core.refreshBoard(true); });
  if (isForumModerator(board)) {
    ImGui::SameLine();
    if (jobButton("Delete category", idle)) {
      const std::string id = selectedCategory_;
      post("Deleting category", [id](Core& core) { core.deleteCategory(id); });
    }
  }
  bool any = false;
  // All board posts are scanned and only those in the selected category are listed. `any` tracks
  // whether one matched, so the empty message can be shown.
  for (const BoardPost& listed : board.posts) {
    if (listed.category != selectedCategory_) continue;
    any = true;
    ImGui::PushID(listed.id.c_str());
    if (ImGui::Selectable(forumPostLine(listed).c_str())) openForumPost(listed.category, listed.id);
    ImGui::PopID();
  }
  if (!any) mutedText("No posts in this category yet.");
}

}  // namespace halyx
