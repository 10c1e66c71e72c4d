// Two people on the command line: halyx processes against the real relay through the SOCKS
// stand-in, from sign-up to messages both ways; the daemon reporting a message as it arrives;
// refusals with their texts and exit codes; and the profile lock shared with the window.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "support/halyx_cli.h"
#include "support/local_stack.h"
#include "support/wait.h"

namespace halyx::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using Texts = std::vector<std::string>;

// Both the CLI and the window print this text when another process holds the profile lock.
const std::string kProfileLock = "This profile is already open in another Halyx DM window.";

// halyx's run, failing the test with its standard error when it did not end with `code`.
ProcessResult expectRun(HalyxCli& cli, const std::string& profile, const std::vector<std::string>& args, int code = 0,
                        const std::string& input = "") {
  // A nonzero `code` lets the same helper assert refusals; the result is returned either way so
  // callers can check out and err.
  ProcessResult result = cli.run(profile, args, input);
  EXPECT_EQ(result.exitCode, code) << profile << " " << ::testing::PrintToString(args) << "\n" << result.err;
  return result;
}

// --json output is one JSON object per line; Json::parse throws on any line that is not, which
// fails the test.
std::vector<Json> jsonLines(const std::string& text) {
  std::vector<Json> records;
  for (const std::string& line : splitLines(text)) records.push_back(Json::parse(line));
  return records;
}

// Takes the "text" field of each record in order; at() throws when a record lacks it.
Texts textsOf(const std::vector<Json>& messages) {
  Texts texts;
  for (const Json& message : messages) texts.push_back(message.at("text").get<std::string>());
  return texts;
}

// Both sign up; `from` sends a friend request, `to` accepts it; both compare safety numbers and
// mark each other verified.
void friendsOnTheCommandLine(HalyxCli& cli, const std::string& from, const std::string& to) {
  // The order matters: `to` can accept only a request that its receive has already stored.
  expectRun(cli, from, {"signup", from, "--agree-terms"});
  expectRun(cli, to, {"signup", to, "--agree-terms"});
  expectRun(cli, from, {"add", to});
  expectRun(cli, to, {"receive"});
  expectRun(cli, to, {"accept", from});
  // Both sides verify, since neither can send to an unverified contact.
  expectRun(cli, from, {"verify", to});
  expectRun(cli, to, {"verify", from});
}

TEST(CliEndToEnd, TwoPeopleSignUpBecomeFriendsVerifyAndWriteBothWays) {
  LocalStack stack;
  HalyxCli cli(stack);
  const auto signedUp = expectRun(cli, "alice", {"signup", "alice", "--agree-terms"});
  EXPECT_EQ(signedUp.out,
            "Account @alice created and published. The halyx key stays on this computer; there is no PIN reset.\n");
  expectRun(cli, "bob", {"signup", "bob", "--agree-terms"});
  // A second signup in a profile that already has an account exits 1 with its reason on standard
  // error.
  EXPECT_EQ(expectRun(cli, "alice", {"signup", "alice", "--agree-terms"}, 1).err,
            "an account already exists in this profile\n");
  // A fresh profile asking for a name that is already registered is refused with exit 1.
  EXPECT_EQ(expectRun(cli, "carol", {"signup", "alice", "--agree-terms"}, 1).err,
            "That username is taken. Choose another.\n");

  EXPECT_EQ(expectRun(cli, "bob", {"add", "alice"}).out, "Friend request sent to @alice.\n");
  // --json is given before the command here and after it below; both places work.
  const auto request = jsonLines(expectRun(cli, "alice", {"--json", "receive"}).out);
  ASSERT_EQ(request.size(), 1u);
  EXPECT_EQ(request[0].at("contact"), "bob");
  EXPECT_EQ(request[0].at("direction"), "in");
  EXPECT_EQ(request[0].at("text"), "Friend request.");
  EXPECT_EQ(request[0].at("request"), true);
  EXPECT_EQ(expectRun(cli, "alice", {"receive", "--json"}).out, "") << "a message is printed by the fetch that stored it";
  expectRun(cli, "alice", {"accept", "bob"});

  // Each side computes the number on its own, and both must print the same text.
  const auto aliceSees = jsonLines(expectRun(cli, "alice", {"safety-number", "bob", "--json"}).out);
  const auto bobSees = jsonLines(expectRun(cli, "bob", {"safety-number", "alice", "--json"}).out);
  ASSERT_EQ(aliceSees.size(), 1u);
  ASSERT_EQ(bobSees.size(), 1u);
  const std::string number = aliceSees[0].at("safety_number");
  EXPECT_EQ(number.size(), 60u + 11u) << "12 groups of 5 digits on 3 lines: " << number;
  EXPECT_EQ(bobSees[0].at("safety_number"), number);
  expectRun(cli, "alice", {"verify", "bob"});
  expectRun(cli, "bob", {"verify", "alice"});
  const auto contacts = jsonLines(expectRun(cli, "alice", {"contacts", "--json"}).out);
  ASSERT_EQ(contacts.size(), 1u);
  EXPECT_EQ(contacts[0].at("contact"), "bob");
  EXPECT_EQ(contacts[0].at("verified"), true);
  EXPECT_EQ(contacts[0].at("request"), false);

  EXPECT_EQ(expectRun(cli, "alice", {"send", "bob", "hello bob"}).out, "Sent to @bob.\n");
  // The text "-" makes send read the message from standard input; the trailing newline is not
  // kept, as bob's copy "how are you?" shows.
  const auto sent = jsonLines(expectRun(cli, "alice", {"--json", "send", "bob", "-"}, 0, "how are you?\n").out);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].at("sent"), true);
  // The message id is 32 characters long.
  EXPECT_EQ(sent[0].at("id").get<std::string>().size(), 32u);
  const auto atBob = jsonLines(expectRun(cli, "bob", {"receive", "--json"}).out);
  EXPECT_EQ(textsOf(atBob), (Texts{"hello bob", "how are you?"}));
  for (const Json& message : atBob) {
    EXPECT_EQ(message.at("contact"), "alice");
    EXPECT_EQ(message.at("direction"), "in");
    // Skyhold is the relay name these messages report.
    EXPECT_EQ(message.at("relay"), "Skyhold");
  }
  // The id the sender printed is the id the receiver sees for that message.
  EXPECT_EQ(atBob[1].at("id"), sent[0].at("id"));

  // Sending to one's own account is refused with exit 1.
  expectRun(cli, "bob", {"send", "bob", "x"}, 1);
  expectRun(cli, "bob", {"send", "alice", "hi alice"});
  // "--" ends option parsing, so a text that starts with "--" is sent as it is.
  expectRun(cli, "bob", {"send", "alice", "--", "-- fine, thanks"});
  EXPECT_EQ(textsOf(jsonLines(expectRun(cli, "alice", {"receive", "--json"}).out)),
            (Texts{"hi alice", "-- fine, thanks"}));
  // --last 3 takes the three newest messages across both directions, oldest first.
  EXPECT_EQ(textsOf(jsonLines(expectRun(cli, "alice", {"history", "bob", "--json", "--last", "3"}).out)),
            (Texts{"how are you?", "hi alice", "-- fine, thanks"}));
  const std::string history = expectRun(cli, "bob", {"history", "alice"}).out;
  // Plain history marks outgoing lines "to @name" and incoming ones "@name", each indented by two
  // spaces.
  EXPECT_NE(history.find("  to @alice: hi alice\n"), std::string::npos) << history;
  EXPECT_NE(history.find("  @alice: hello bob\n"), std::string::npos) << history;
}

TEST(CliEndToEnd, RefusesWithTheUserTextAndTheExitStatusScriptsRelyOn) {
  LocalStack stack;
  HalyxCli cli(stack);
  expectRun(cli, "alice", {"signup", "alice", "--agree-terms"});
  expectRun(cli, "bob", {"signup", "bob", "--agree-terms"});
  expectRun(cli, "bob", {"add", "alice"});

  // Bob has asked alice but not verified her, so the send is refused and nothing goes to standard
  // output.
  const auto unverified = expectRun(cli, "bob", {"send", "alice", "too early"}, 1);
  EXPECT_EQ(unverified.err, "@alice is not verified. Compare safety numbers and mark them verified before sending.\n");
  EXPECT_EQ(unverified.out, "");
  const auto bobsContacts = jsonLines(expectRun(cli, "bob", {"contacts", "--json"}).out);
  ASSERT_EQ(bobsContacts.size(), 1u);
  // The contact is not flagged as queued, so the refused text was not kept for later.
  EXPECT_EQ(bobsContacts[0].at("queued"), false) << "a failed send is not left to go out later";
  expectRun(cli, "bob", {"verify", "alice"});
  expectRun(cli, "bob", {"receive"});  // the poll that would flush anything left queued
  // Alice gets only the friend request, which shows "too early" never went out.
  EXPECT_EQ(textsOf(jsonLines(expectRun(cli, "alice", {"receive", "--json"}).out)), Texts{"Friend request."});

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  // Usage mistakes exit 2 with a "halyx:" prefix; refusals of well-formed commands exit 1 with the
  // user text alone. The long text is 16385 bytes, one over the limit.
  const std::vector<Case> cases = {
      {{"send", "alice", "hi", "--bogus"}, 2, "halyx: unknown option --bogus (try halyx --help)\n"},
      {{"send", "alice"}, 2, "halyx: send needs USERNAME (TEXT | -)\n"},
      {{"history", "alice", "--last", "none"}, 2, "halyx: --last takes a whole number from 1 to 1000000\n"},
      {{"frobnicate"}, 2, "halyx: unknown command frobnicate (try halyx --help)\n"},
      {{"send", "zed", "hi"}, 1, "unknown contact\n"},
      {{"send", "alice", std::string(16385, 'x')}, 1, "message must be 1-16384 bytes\n"},
      {{"safety-number", "zed"}, 1, "unknown contact\n"},
      {{"accept-key", "alice"}, 1, "@alice's safety number has not changed.\n"},
      {{"decline", "alice"}, 1, "@alice sent no message request to decline; to block, use: halyx block alice\n"},
      {{"add", "nobody_here"}, 1, "No account is named @nobody_here. Each username belongs to one person.\n"},
      {{"link-approve", "ABCD"}, 2, "halyx: there is no terminal to ask on; give --pin-file FILE (and --yes to confirm)\n"},
  };
  for (const auto& [args, code, err] : cases) {
    // Each case runs in bob's profile, where alice is a known contact.
    const auto result = cli.run("bob", args);
    EXPECT_EQ(result.exitCode, code) << ::testing::PrintToString(args);
    EXPECT_EQ(result.err, err) << ::testing::PrintToString(args);
  }
  // --help after a command prints that command's usage and exits 0.
  const auto help = cli.run("bob", {"send", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: halyx [global options] send USERNAME (TEXT | -)\n")) << help.out;

  // The PIN never comes from a file others can read, nor without one from anywhere but a terminal.
  chmod(cli.pinFile("bob").c_str(), 0644);
  const auto exposed = cli.run("bob", {"contacts"});
  EXPECT_EQ(exposed.exitCode, 1);
  EXPECT_NE(exposed.err.find("make it owner-only (chmod 600)"), std::string::npos) << exposed.err;
  // Without --pin-file, and with standard input a closed pipe rather than a terminal, halyx has
  // nowhere to get the PIN and exits 2.
  PipedProcess noPin({halyxExecutable(), "--profile", "bob", "contacts"}, cli.environment());
  noPin.closeInput();
  EXPECT_EQ(noPin.wait(), 2);
  EXPECT_EQ(noPin.errors(), "halyx: there is no terminal to ask on; give --pin-file FILE (and --yes to confirm)\n");
}

TEST(CliEndToEnd, TheDaemonReportsAMessageAsItArrivesAndAnswersCommands) {
  LocalStack stack;
  HalyxCli cli(stack);
  friendsOnTheCommandLine(cli, "alice", "bob");
  // The daemon keeps running, printing events and answers as JSON lines and reading commands as
  // JSON lines on standard input.
  auto daemon = cli.start("bob", {"daemon"});
  // Allows up to 60 seconds for the "ready" event, which names the account.
  const std::string ready = daemon->waitForLine([](const std::string& line) { return line.find("\"ready\"") != std::string::npos; }, 60s);
  ASSERT_EQ(ready, R"({"account":"bob","event":"ready"})") << daemon->errors();

  expectRun(cli, "alice", {"send", "bob", "ping"});
  // The message shows up through the daemon's own polling within 15 seconds, with no command sent
  // to it.
  const std::string arrived = daemon->waitForLine(
      [](const std::string& line) { return line.find("message_received") != std::string::npos; }, 15s);
  ASSERT_FALSE(arrived.empty()) << "the poll did not report the message";
  const Json event = Json::parse(arrived);
  EXPECT_EQ(event.at("contact"), "alice");
  EXPECT_EQ(event.at("text"), "ping");

  // Four commands in a row: a send, a send to an unknown name, a line that is not JSON and a
  // history query; ids may be numbers or strings and come back as given.
  daemon->write(R"({"id": 1, "command": "send", "args": ["alice", "pong"]})" "\n");
  daemon->write(R"({"id": "two", "command": "send", "args": ["nobody", "x"]})" "\n");
  daemon->write("not json\n");
  daemon->write(R"({"id": 3, "command": "history", "args": ["alice", "--last", "1"]})" "\n");
  // Answers carry an "ok" field, unlike the events seen so far, so this filter skips event lines.
  const auto resultLine = [](const std::string& line) { return line.find("\"ok\"") != std::string::npos; };
  // Answers come back in the order the commands were written, so each wait takes the next one.
  const Json first = Json::parse(daemon->waitForLine(resultLine));
  EXPECT_EQ(first.at("id"), 1);
  EXPECT_EQ(first.at("ok"), true);
  EXPECT_EQ(first.at("result")[0].at("sent"), true);
  EXPECT_EQ(Json::parse(daemon->waitForLine(resultLine)),
            (Json{{"id", "two"}, {"ok", false}, {"error", "unknown contact"}, {"usage", false}}));
  // The unparsable line gets an answer with usage true, and the daemon goes on to the next
  // command.
  EXPECT_EQ(Json::parse(daemon->waitForLine(resultLine)).at("usage"), true);
  const Json last = Json::parse(daemon->waitForLine(resultLine));
  // history --last 1 returns bob's own "pong", so the send finished before the history command
  // ran.
  EXPECT_EQ(last.at("result")[0].at("text"), "pong");

  // Closing standard input ends the daemon with exit 0.
  daemon->closeInput();
  EXPECT_EQ(daemon->wait(), 0) << daemon->errors();
  bool sentEvent = false;
  // lines() holds everything the daemon printed, so the message_sent event can be searched for
  // after it exits.
  for (const std::string& line : daemon->lines()) {
    if (line.find("message_sent") != std::string::npos && line.find("pong") != std::string::npos) sentEvent = true;
  }
  EXPECT_TRUE(sentEvent) << "the daemon reports its own sends as events too";
  EXPECT_EQ(textsOf(jsonLines(expectRun(cli, "alice", {"receive", "--json"}).out)), Texts{"pong"});

  // receive --follow prints what arrives, whether its first fetch or a later poll stores it.
  auto follow = cli.start("bob", {"receive", "--follow", "--json"});
  expectRun(cli, "alice", {"send", "bob", "still there?"});
  const std::string followed =
      follow->waitForLine([](const std::string& line) { return line.find("still there?") != std::string::npos; }, 60s);
  ASSERT_FALSE(followed.empty()) << follow->errors();
  EXPECT_EQ(Json::parse(followed).at("contact"), "alice");
  EXPECT_EQ(follow->stop(), 0) << "SIGTERM ends it cleanly";
}

// A virtual X server on a display it picks itself, stopped by its PID.
class VirtualDisplay {
 public:
  // -displayfd 1 makes Xvfb choose a free display number and write it to its standard output;
  // -nolisten tcp keeps it off the network.
  VirtualDisplay() : server_({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"},
                             cleanEnvironment()) {
    // The first non-empty line is that number; a timeout leaves number_ empty, and ready() then
    // reports false.
    number_ = server_.waitForLine([](const std::string& line) { return !line.empty(); }, 30s);
  }
  // X display names take the form ":N".
  std::string display() const { return ":" + number_; }
  bool ready() const { return !number_.empty(); }

 private:
  PipedProcess server_;
  std::string number_;
};

// Whether the process `pid` holds a flock on `file` (read from /proc/locks, without touching it).
bool holdsLock(pid_t pid, const std::filesystem::path& file) {
  struct stat info {};
  // If the lock file does not exist, no lock is held.
  if (stat(file.c_str(), &info) != 0) return false;
  std::ifstream locks("/proc/locks");
  std::string line;
  // /proc/locks names each file as major:minor:inode, so a leading colon and trailing space match
  // that field exactly rather than a longer inode with the same leading digits.
  const std::string inode = ":" + std::to_string(info.st_ino) + " ";
  while (std::getline(locks, line)) {
    // Only FLOCK entries count, and only for this pid, which is matched with a space on each side
    // so that 12 does not match 123.
    if (line.find("FLOCK") != std::string::npos && line.find(" " + std::to_string(pid) + " ") != std::string::npos &&
        line.find(inode) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(CliEndToEnd, AWindowAndHalyxNeverOpenTheSameProfile) {
  LocalStack stack;
  HalyxCli cli(stack);
  expectRun(cli, "alice", {"signup", "alice", "--agree-terms"});
  expectRun(cli, "bob", {"signup", "bob", "--agree-terms"});
  VirtualDisplay display;
  ASSERT_TRUE(display.ready());
  auto env = cli.environment();
  // The window runs on the virtual display.
  env.push_back("DISPLAY=" + display.display());
  env.push_back("ASAN_OPTIONS=detect_leaks=0");  // the system's GL libraries keep memory until exit

  PipedProcess window({HALYXDM_EXECUTABLE, "--profile", "alice"}, env);
  const auto lockFile = cli.dataRoot() / "data" / "HalyxDM" / "profiles" / "alice" / "profile.lock";
  // Waiting until the window really holds the lock keeps the CLI check from racing the window's
  // startup.
  ASSERT_TRUE(waitFor([&] { return holdsLock(window.pid(), lockFile); }, 60s)) << window.errors();
  const auto refused = cli.run("alice", {"status"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, kProfileLock + "\n");
  window.stop();

  // The other way round: a running daemon holds bob's profile, so a window opened on it must exit
  // 1 with the same text.
  auto daemon = cli.start("bob", {"daemon"});
  ASSERT_FALSE(daemon->waitForLine([](const std::string& line) { return line.find("ready") != std::string::npos; }, 60s).empty());
  PipedProcess secondWindow({HALYXDM_EXECUTABLE, "--profile", "bob"}, env);
  EXPECT_EQ(secondWindow.wait(60s), 1);
  EXPECT_NE(secondWindow.errors().find(kProfileLock), std::string::npos) << secondWindow.errors();
  daemon->closeInput();
  EXPECT_EQ(daemon->wait(), 0);
}

}  // namespace
}  // namespace halyx::test
