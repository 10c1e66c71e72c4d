// Accounts with a verification board, played by the board emulator over its socket, against the
// real relay: the board image is prepared and copied onto the board's boot drive, the account is
// made with the flashed board, and from then on unlocking, every relay login and the relay's PIN
// check need that board: another account's board, no board or a replayed answer is refused. A
// computer that joins the account takes the same board.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "core/account/onboarding.h"
#include "core/board/board_setup.h"
#include "core/core.h"
#include "core/devices/device_link.h"
#include "core/relay/relay_registration.h"
#include "core/wire/device_list.h"
#include "device/device_protocol.h"
#include "support/board_emulator.h"
#include "support/firmware_fixture.h"
#include "support/local_stack.h"
#include "support/people.h"
#include "support/temp_dir.h"
#include "support/thrown.h"
#include "support/wait.h"

namespace halyx::test {
namespace {

namespace fs = std::filesystem;

// One board in its own folder, blank until an account image reaches its boot drive.
struct Board {
  explicit Board(const fs::path& work) : emulator(HALYX_BOARD_EMULATOR_EXECUTABLE, work, true) {}
  BoardEmulator emulator;
};

// A profile of the stack that reaches `board` and prepares images on `machine`.
AppConfig boardProfile(LocalStack& stack, const std::string& name, const FirmwareMachine& machine, Board& board) {
  AppConfig config = stack.profile(name);
  config.board.firmwareRoot = machine.places().appRoot;
  config.board.programDir = machine.places().programDir;
  config.board.emulatorSocket = board.emulator.socket();
  config.board.emulatorDrive = board.emulator.drive();
  return config;
}

// Builds the profile's image, copies it onto the board and creates the account with it, as the
// sign-up screen's jobs do.
void signUpWithBoard(Core& core, const std::string& name) {
  buildBoardFirmware(core);
  copyFirmwareToBoard(core);
  ASSERT_TRUE(waitFor([&] { return readBoardStatus(core, {}).slotDeviceReady; }))
      << "the board restarts into the account image";
  SignUpRequest request{name, pinFor(name), "", true};
  EXPECT_EQ(createAccountJob(core, request), "");
}

// A board between the program and the real one that keeps the first challenge answers it sees
// and, once told to, hands them out again in place of the board's new ones.
struct ReplayingBoard {
  explicit ReplayingBoard(DeviceOpener board) : inner(std::move(board)) {}

  DeviceOpener inner;
  bool replaying = false;
  std::map<std::uint8_t, DeviceReport> kept;

  class Transport : public DeviceTransport {
   public:
    Transport(ReplayingBoard& owner, std::unique_ptr<DeviceTransport> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    bool sendFeatureReport(const DeviceReport& report) override {
      command_ = report[1];
      return inner_->sendFeatureReport(report);
    }
    bool getFeatureReport(DeviceReport& report) override {
      if (!inner_->getFeatureReport(report)) return false;
      const bool challenge = command_ == static_cast<std::uint8_t>(DeviceCommand::Challenge) ||
                             command_ == static_cast<std::uint8_t>(DeviceCommand::ChallengeRest);
      if (!challenge) return true;
      if (owner_.replaying && owner_.kept.contains(command_)) {
        report = owner_.kept.at(command_);
      } else if (!owner_.replaying) {
        owner_.kept[command_] = report;
      }
      return true;
    }

   private:
    ReplayingBoard& owner_;
    std::unique_ptr<DeviceTransport> inner_;
    std::uint8_t command_ = 0;
  };

  DeviceOpener opener() {
    return [this]() -> std::unique_ptr<DeviceTransport> {
      auto device = inner();
      if (!device) return nullptr;
      return std::make_unique<Transport>(*this, std::move(device));
    };
  }
};

// A relay, a machine that prepares images (from the board image the cross build made, when there
// is one), and boards in a work folder.
struct BoardWorld {
  LocalStack stack;
  FirmwareMachine machine;
  TempDir work;

  BoardWorld() {
#ifdef HALYX_VERIFIER_IMAGE
    fs::copy_file(HALYX_VERIFIER_IMAGE, machine.baseImage(), fs::copy_options::overwrite_existing);
#endif
  }

  std::unique_ptr<Board> board(const std::string& name) { return std::make_unique<Board>(work.path() / name); }
  std::unique_ptr<Core> core(const std::string& name, Board& board) {
    return std::make_unique<Core>(boardProfile(stack, name, machine, board));
  }
  // A registered account made with `board`.
  std::unique_ptr<Core> account(const std::string& name, Board& board) {
    auto made = core(name, board);
    signUpWithBoard(*made, name);
    registerOnRelay(*made, RelayKind::Duz);
    return made;
  }
};

TEST(BoardEndToEnd, SignUpTakesTheBoardOnlyOnceItRunsTheImagePreparedForThisProfile) {
  BoardWorld world;
  auto board = world.board("ada-board");
  auto ada = world.core("ada", *board);

  const BoardStatus blank = readBoardStatus(*ada, {});
  EXPECT_TRUE(blank.connected);
  EXPECT_TRUE(blank.blank);
  EXPECT_FALSE(blank.slotReady);
  EXPECT_EQ(blank.text, "Verification device is blank and ready for a new account.");
  const auto signUp = [&] {
    SignUpRequest request{"ada", pinFor("ada"), "", true};
    createAccountJob(*ada, request);
  };
  EXPECT_EQ(thrownMessage(signUp), "build the firmware first");

  const FirmwareSlot slot = buildBoardFirmware(*ada);
  EXPECT_EQ(thrownMessage(signUp), "flash that firmware and leave the board plugged in");
  const BoardStatus prepared = readBoardStatus(*ada, {});
  EXPECT_TRUE(prepared.slotReady);
  EXPECT_FALSE(prepared.slotDeviceReady) << "the board still runs the blank image";
  EXPECT_EQ(prepared.slotText, slot.path.string());
  EXPECT_FALSE(ada->halyxFileExists());

  signUpWithBoard(*ada, "ada");
  const Identity& identity = ada->state().identity;
  EXPECT_EQ(identity.mailbox, slot.id1) << "a board account's mailbox is the board's first id";
  EXPECT_EQ(identity.verifierId2, slot.id2);
  EXPECT_EQ(identity.verifierId3, slot.id3);
  const DeviceStatus answered = identifyDevice(board->emulator.opener(), slot.id1, slot.id2, slot.id3, "");
  EXPECT_EQ(identity.verifierEd, answered.ed);
  EXPECT_EQ(identity.verifierX, answered.x);
  EXPECT_EQ(identity.verifierChip, answered.chip);
  EXPECT_TRUE(ada->halyxFile().hasVerifier());
  const BoardStatus open = readBoardStatus(*ada, {});
  EXPECT_EQ(open.accountImage, slot.path.string()) << "Settings names the account's image";
  EXPECT_TRUE(open.accountImageHere);
  EXPECT_FALSE(open.connected) << "an open account's status asks the board nothing";
  // Registering logs in twice: before the relay knows the board, and after, when it checks "vsig".
  registerOnRelay(*ada, RelayKind::Duz);
}

TEST(BoardEndToEnd, UnlockLoginAndThePinCheckNeedTheAccountsOwnBoard) {
  BoardWorld world;
  auto adaBoard = world.board("ada-board");
  auto otherBoard = world.board("other-board");
  auto ada = world.account("ada", *adaBoard);
  const auto other = world.account("other", *otherBoard);  // provisions the other board

  // Another computer checks ada's PIN on the relay: with her board, and with another one.
  auto elsewhere = world.core("elsewhere", *adaBoard);
  EXPECT_EQ(elsewhere->checkPinOnRelay("ada", pinFor("ada")).text,
            "The PIN matches @ada on the relay, and the board signed it. The halyx key stays on the PC that "
            "created the account, so this PC cannot open old messages.");
  elsewhere->setDeviceOpener(otherBoard->emulator.opener());
  EXPECT_EQ(thrownMessage([&] { elsewhere->checkPinOnRelay("ada", pinFor("ada")); }),
            "The PIN or the board did not match.");

  ada->logout();
  const HalyxFileFacts facts = ada->halyxFile().lockedFacts();
  const BoardStatus present = readBoardStatus(*ada, facts);
  EXPECT_TRUE(present.matches);
  EXPECT_EQ(present.text, "Verification device recognised.");
  ada->unlock(pinFor("ada"), "ada");
  registerOnRelay(*ada, RelayKind::Duz);

  // Another account's board neither unlocks the file nor logs in.
  ada->setDeviceOpener(otherBoard->emulator.opener());
  EXPECT_THAT(thrownMessage([&] { registerOnRelay(*ada, RelayKind::Duz); }),
              testing::HasSubstr("bad_verifier_signature"));
  ada->logout();
  const BoardStatus foreign = readBoardStatus(*ada, facts);
  EXPECT_FALSE(foreign.matches);
  EXPECT_EQ(foreign.text, "That verification device belongs to a different account.");
  EXPECT_EQ(thrownMessage([&] { ada->unlock(pinFor("ada"), "ada"); }), "insert verification device");
  EXPECT_FALSE(ada->isUnlocked());

  // No board at all.
  ada->setDeviceOpener(adaBoard->emulator.opener());
  EXPECT_EQ(adaBoard->emulator.stop(), 0);
  const BoardStatus absent = readBoardStatus(*ada, facts);
  EXPECT_FALSE(absent.connected);
  EXPECT_EQ(absent.text, "Insert the verification device.");
  EXPECT_EQ(thrownMessage([&] { ada->unlock(pinFor("ada"), "ada"); }), "insert verification device");
  EXPECT_FALSE(ada->isUnlocked());

  // Plugged in again, the board opens the file; without it no new login can be made.
  adaBoard->emulator.start();
  ada->unlock(pinFor("ada"), "ada");
  EXPECT_EQ(adaBoard->emulator.stop(), 0);
  EXPECT_THAT(thrownMessage([&] { registerOnRelay(*ada, RelayKind::Duz); }),
              testing::HasSubstr("insert verification device"));
}

TEST(BoardEndToEnd, AReplayedChallengeAnswerDoesNotUnlock) {
  BoardWorld world;
  auto board = world.board("ada-board");
  auto ada = world.account("ada", *board);
  ReplayingBoard replaying(board->emulator.opener());
  ada->setDeviceOpener(replaying.opener());

  ada->logout();
  ada->unlock(pinFor("ada"), "ada");  // the board's answers pass and are kept
  ASSERT_TRUE(replaying.kept.contains(static_cast<std::uint8_t>(DeviceCommand::Challenge)));
  ada->logout();
  replaying.replaying = true;
  EXPECT_EQ(thrownMessage([&] { ada->unlock(pinFor("ada"), "ada"); }), "insert verification device");
  EXPECT_FALSE(ada->isUnlocked());

  replaying.replaying = false;
  ada->unlock(pinFor("ada"), "ada");
  EXPECT_TRUE(ada->isUnlocked()) << "the board's fresh answer counts higher and is taken";
}

TEST(BoardEndToEnd, AComputerJoiningABoardAccountTakesThatBoardAndNoOther) {
  BoardWorld world;
  auto adaBoard = world.board("ada-board");
  auto otherBoard = world.board("other-board");
  auto ada = world.account("ada", *adaBoard);
  const auto other = world.account("other", *otherBoard);  // provisions the other board

  auto laptop = world.core("ada-laptop", *otherBoard);
  laptop->startLink(RelayKind::Duz, "laptop", pinFor("ada-laptop"));
  const std::string code = deviceIdFromKey(laptop->pendingLink()->keys.publicKey);
  linkComplete(*ada, RelayKind::Duz, code, linkLookup(*ada, RelayKind::Duz, code));
  EXPECT_EQ(thrownMessage([&] { laptop->pollLinkStatus(); }), "that verification device belongs to a different account");
  EXPECT_FALSE(laptop->halyxFileExists());

  laptop->setDeviceOpener(adaBoard->emulator.opener());
  ASSERT_TRUE(laptop->pollLinkStatus());
  const Identity& joined = laptop->state().identity;
  EXPECT_EQ(joined.mailbox, ada->state().identity.mailbox);
  EXPECT_EQ(joined.verifierEd, ada->state().identity.verifierEd);
  EXPECT_EQ(joined.verifierId3, ada->state().identity.verifierId3);
  EXPECT_TRUE(laptop->halyxFile().hasVerifier()) << "the new computer's halyx file needs the board too";
  registerOnRelay(*laptop, RelayKind::Duz);  // its logins carry the board's signature

  laptop->logout();
  laptop->setDeviceOpener(otherBoard->emulator.opener());
  EXPECT_EQ(thrownMessage([&] { laptop->unlock(pinFor("ada-laptop"), "ada"); }), "insert verification device");
  laptop->setDeviceOpener(adaBoard->emulator.opener());
  laptop->unlock(pinFor("ada-laptop"), "ada");
  EXPECT_TRUE(laptop->isUnlocked());
}

}  // namespace
}  // namespace halyx::test
