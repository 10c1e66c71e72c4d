// halyx's command line and the daemon's command lines: what runs, and the usage errors.
#include <gtest/gtest.h>

#include "cli/command_line.h"
#include "cli/daemon.h"

namespace halyx::cli {
namespace {

using Args = std::vector<std::string>;

TEST(CliArguments, ReadsGlobalOptionsAnywhereAndTheCommandsOwn) {
  // Global options (--json, --profile, --pin-file) are picked out wherever they stand, even
  // between operands. The remaining words stay in order as operands, and a word with spaces stays
  // one operand.
  const Invocation call = parseArguments(
      {"send", "--json", "bob", "--profile", "work", "hello there", "--pin-file", "/run/pin"});
  ASSERT_EQ(call.error, "");
  EXPECT_EQ(call.command, "send");
  EXPECT_EQ(call.operands, (Args{"bob", "hello there"}));
  EXPECT_EQ(call.profile, "work");
  EXPECT_TRUE(call.json);
  EXPECT_EQ(call.pinFile, "/run/pin");

  // --last reads its value from the next word and keeps it as an unsigned count.
  const Invocation history = parseArguments({"history", "bob", "--last", "20"});
  ASSERT_EQ(history.error, "");
  EXPECT_EQ(history.last, 20u);
  // Without --profile, the profile falls back to default. Flags such as --follow and --agree-terms
  // set booleans, and --name fills the device name.
  EXPECT_EQ(parseArguments({"receive"}).profile, "default");
  EXPECT_TRUE(parseArguments({"receive", "--follow"}).follow);
  EXPECT_TRUE(parseArguments({"signup", "alice", "--agree-terms"}).agreeTerms);
  EXPECT_EQ(parseArguments({"link-start", "--name", "desk"}).deviceName, "desk");
}

TEST(CliArguments, TakesTextThatLooksLikeAnOptionAfterTheEndOfOptionsAndALoneDashAsAnOperand) {
  // After "--" every word is an operand, so text that starts with --json is neither an option nor
  // an error.
  const Invocation dashed = parseArguments({"send", "bob", "--", "--json is not an option here"});
  ASSERT_EQ(dashed.error, "");
  EXPECT_EQ(dashed.operands, (Args{"bob", "--json is not an option here"}));
  EXPECT_FALSE(dashed.json);
  // A lone "-" stays an operand; the send usage names it as the alternative to TEXT.
  const Invocation fromInput = parseArguments({"send", "bob", "-"});
  ASSERT_EQ(fromInput.error, "");
  EXPECT_EQ(fromInput.operands, (Args{"bob", "-"}));
}

TEST(CliArguments, RefusesWhatCannotRunWithAUsageError) {
  struct Case {
    Args args;
    std::string error;
  };
  // Each case yields a fixed usage message rather than an exception. --last takes only 1 to
  // 1000000, so 0, "5x" and "-3" share one message. Profile names are 1 to 32 letters, digits, _
  // or -, which refuses "../other" and a 33-character name.
  const std::vector<Case> cases = {
      {{}, "no command given (try halyx --help)"},
      {{"sned", "bob", "hi"}, "unknown command sned (try halyx --help)"},
      {{"send", "bob", "hi", "--verbose"}, "unknown option --verbose (try halyx --help)"},
      {{"send", "bob"}, "send needs USERNAME (TEXT | -)"},
      {{"send", "bob", "hi", "again"}, "too many operands for send"},
      {{"contacts", "--follow"}, "contacts does not take --follow"},
      {{"history", "bob", "--last"}, "--last needs a value"},
      {{"history", "bob", "--last", "0"}, "--last takes a whole number from 1 to 1000000"},
      {{"history", "bob", "--last", "5x"}, "--last takes a whole number from 1 to 1000000"},
      {{"history", "bob", "--last", "-3"}, "--last takes a whole number from 1 to 1000000"},
      {{"signup", "alice"}, "signup needs --agree-terms; read them first with: halyx terms"},
      {{"report", "bob", "rude"}, "REASON is one of spam, abuse, impersonation, other"},
      {{"status", "--profile", "../other"}, "a profile name is 1-32 letters, digits, _ or -"},
      {{"status", "--profile", std::string(33, 'a')}, "a profile name is 1-32 letters, digits, _ or -"},
      {{"status", "--pin-file", ""}, "--pin-file needs a file name"},
  };
  for (const auto& [args, error] : cases) {
    EXPECT_EQ(parseArguments(args).error, error) << ::testing::PrintToString(args);
  }
}

TEST(CliArguments, HelpNamesTheCommandAndEveryCommandHasUsage) {
  // --help sets help and keeps the command name, with no error even though send's operands are
  // missing.
  const Invocation help = parseArguments({"send", "--help"});
  EXPECT_EQ(help.error, "");
  EXPECT_TRUE(help.help);
  EXPECT_EQ(help.command, "send");
  // The short -h also sets help, and help is reported before signup's own requirement is checked.
  EXPECT_TRUE(parseArguments({"signup", "-h"}).help) << "help needs no --agree-terms";
  // Every command spec must render a usage line that starts with its name. Each one must also be
  // listed, indented two spaces, in the program usage.
  for (const CommandSpec& spec : commandSpecs()) {
    const std::string usage = commandUsage(spec);
    EXPECT_TRUE(usage.starts_with("Usage: halyx [global options] " + std::string(spec.name))) << usage;
    EXPECT_NE(programUsage().find("  " + std::string(spec.name)), std::string::npos) << spec.name;
  }
  EXPECT_NE(commandUsage(*findCommand("history")).find("[--last N]"), std::string::npos);
}

TEST(DaemonRequest, ReadsTheCommandItsArgumentsAndEchoesTheId) {
  // A daemon request is one JSON object. Its args go through the same command parsing, its id is
  // echoed back, and an arg containing " -- " stays one text.
  const DaemonRequest request = readDaemonRequest(R"({"id": 7, "command": "send", "args": ["bob", "hi -- there"]})");
  ASSERT_EQ(request.call.error, "");
  EXPECT_EQ(request.id, 7);
  EXPECT_EQ(request.call.command, "send");
  EXPECT_EQ(request.call.operands, (Args{"bob", "hi -- there"}));
  // id and args may both be left out; the echoed id is then JSON null.
  const DaemonRequest bare = readDaemonRequest(R"({"command": "contacts"})");
  EXPECT_EQ(bare.call.error, "");
  EXPECT_TRUE(bare.id.is_null());
}

TEST(DaemonRequest, AnswersEveryBadLineWithAnErrorAndKeepsItsId) {
  struct Case {
    std::string line;
    std::string error;
  };
  // Anything that is not a JSON object gets this same message. That covers plain words, an array,
  // and arrays nested 100 deep.
  const std::string shape = "a command is one JSON object with \"command\" and \"args\"";
  // Besides the type errors, some things are refused inside the daemon with their own messages.
  // These are the daemon command itself, signup, --profile, --pin-file, send with "-", receive
  // --follow, and link-approve without --yes.
  const std::vector<Case> cases = {
      {"send bob hi", shape},
      {"[\"send\"]", shape},
      {std::string(100, '[') + std::string(100, ']'), shape},
      {R"({"id": 1})", "\"command\" must be a text"},
      {R"({"id": 1, "command": 5})", "\"command\" must be a text"},
      {R"({"id": 1, "command": "send", "args": "bob hi"})", "\"args\" must be an array of texts"},
      {R"({"id": 1, "command": "send", "args": ["bob", 3]})", "\"args\" must be an array of texts"},
      {R"({"id": 1, "command": "daemon"})", "daemon is not taken inside the daemon"},
      {R"({"id": 1, "command": "signup", "args": ["x", "--agree-terms"]})", "signup is not taken inside the daemon"},
      {R"({"id": 1, "command": "contacts", "args": ["--profile", "other"]})", "--profile is not taken inside the daemon"},
      {R"({"id": 1, "command": "contacts", "args": ["--pin-file", "/tmp/p"]})", "--pin-file is not taken inside the daemon"},
      {R"({"id": 1, "command": "send", "args": ["bob", "-"]})", "inside the daemon the text of send is given in \"args\""},
      {R"({"id": 1, "command": "receive", "args": ["--follow"]})", "the daemon follows by itself; send receive without --follow"},
      {R"({"id": 1, "command": "link-approve", "args": ["ABCD"]})",
       "link-approve needs --yes inside the daemon: compare the fingerprint first"},
  };
  for (const auto& [line, error] : cases) {
    EXPECT_EQ(readDaemonRequest(line).call.error, error) << line;
  }
  // Even a request for an unknown command keeps its id, here a string, so the error answer can be
  // matched to its request.
  EXPECT_EQ(readDaemonRequest(R"({"id": "x", "command": "nope"})").id, "x");
}

}  // namespace
}  // namespace halyx::cli
