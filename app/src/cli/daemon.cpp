// daemon.cpp: the daemon's loop: commands from standard input, results and events to standard
// output.
#include "cli/daemon.h"

#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "cli/events.h"
#include "cli/program.h"
#include "cli/runner.h"
#include "cli/wakeups.h"
#include "core/wire/json_depth.h"

namespace halyx::cli {
namespace {

// Bounds how deeply a line's JSON may nest; the check runs on the raw text, so a line nested
// deeper is refused without ever being parsed.
constexpr int kMaxDepth = 4;

// Every result and event is one line, flushed at once, so a program reading the pipe gets each as
// soon as it is written rather than when the buffer fills.
void writeLine(const nlohmann::json& record) { std::cout << jsonLine(record) << std::flush; }

// usage is true when the line itself was refused (bad JSON, bad arguments, too long) and false
// when a well-formed command ran and failed.
nlohmann::json failure(const nlohmann::json& id, const std::string& error, bool usage) {
  return {{"id", id}, {"ok", false}, {"error", error}, {"usage", usage}};
}

// Runs one request on the open account and answers it.
void answer(Session& session, const DaemonRequest& request) {
  const Invocation& call = request.call;
  // A line refused by readDaemonRequest carries its reason in call.error and is answered without
  // touching the session.
  if (!call.error.empty()) return writeLine(failure(request.id, call.error, true));
  try {
    // The account was unlocked once when the daemon opened, so no unlock step is passed here.
    const Ran ran = runCommand(session, commandFor(call), {}, false);
    writeLine({{"id", request.id}, {"ok", true}, {"result", ran.report.records}});
  } catch (const std::exception& error) {
    // Any exception from the command becomes an answer with usage false, so one failing command
    // never ends the loop.
    writeLine(failure(request.id, error.what(), false));
  }
}

// Splits standard input into lines as it arrives; a line longer than kMaxDaemonLine is answered
// with an error and skipped up to its end.
class LineReader {
 public:
  // Reads what is there; false at end of input.
  bool fill(std::vector<std::string>& lines, std::vector<std::string>& tooLong) {
    // A line may span many reads, so the part of it read so far stays in pending_ between calls.
    char buffer[65536];
    ssize_t n = 0;
    // A read interrupted by a signal before any data arrived is retried rather than taken as the
    // end of input.
    do {
      n = read(STDIN_FILENO, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    // Both end of file (0) and any other read error end the input.
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buffer[i];
      if (c == '\n') {
        if (skipping_) {
          // An overflowing line is reported once, at its newline, as a single error with no id.
          tooLong.push_back("a command line is longer than " + std::to_string(kMaxDaemonLine) + " bytes");
        } else {
          lines.push_back(std::move(pending_));
        }
        // The moved-from pending_ is cleared so the next line starts empty.
        pending_.clear();
        skipping_ = false;
      } else if (!skipping_) {
        pending_ += c;
        // A line of exactly kMaxDaemonLine bytes is kept; at byte 1048577 of a longer one the
        // collected text is dropped and every byte up to the next newline is ignored.
        if (pending_.size() > kMaxDaemonLine) {
          skipping_ = true;
          pending_.clear();
        }
      }
    }
    // True even when no whole line arrived yet; the caller just waits again.
    return true;
  }

 private:
  std::string pending_;
  bool skipping_ = false;
};

}  // namespace

DaemonRequest readDaemonRequest(std::string_view line) {
  DaemonRequest request;
  // Refusing resets the parsed call so none of its fields survive, but keeps any id already read,
  // so later refusals still echo the id.
  const auto refuse = [&](std::string error) {
    request.call = Invocation{};
    request.call.error = std::move(error);
    return request;
  };
  if (!wire::jsonDepthWithin(line, kMaxDepth)) return refuse("a command is one JSON object with \"command\" and \"args\"");
  // Parsing without exceptions returns a discarded value on malformed JSON, which the is_object
  // check below rejects, so this function never throws here.
  const nlohmann::json body = nlohmann::json::parse(line, nullptr, false);
  if (!body.is_object()) return refuse("a command is one JSON object with \"command\" and \"args\"");
  if (body.contains("id")) request.id = body.at("id");
  const auto command = body.find("command");
  if (command == body.end() || !command->is_string()) return refuse("\"command\" must be a text");
  // The command becomes the first argument, so parseDaemonCommand sees the same list a command
  // line would give.
  std::vector<std::string> args{command->get<std::string>()};
  if (const auto given = body.find("args"); given != body.end()) {
    if (!given->is_array()) return refuse("\"args\" must be an array of texts");
    for (const auto& arg : *given) {
      if (!arg.is_string()) return refuse("\"args\" must be an array of texts");
      args.push_back(arg.get<std::string>());
    }
  }
  request.call = parseDaemonCommand(args);
  if (!request.call.error.empty()) return request;
  // Without --yes, approveLink would ask its question on the terminal, while standard input here
  // is the command stream.
  if (request.call.command == "link-approve" && !request.call.yes) {
    return refuse("link-approve needs --yes inside the daemon: compare the fingerprint first");
  }
  // "-" makes send read its text from standard input, which in the daemon carries commands.
  if (request.call.command == "send" && request.call.operands.at(1) == "-") {
    return refuse("inside the daemon the text of send is given in \"args\"");
  }
  // Following would start a second loop of its own; the daemon already reports new messages as
  // events.
  if (request.call.command == "receive" && request.call.follow) {
    return refuse("the daemon follows by itself; send receive without --follow");
  }
  return request;
}

int runDaemon(Session& session, const Invocation& call) {
  const auto unlock = unlockStep(*session.current(), call);  // asks for the PIN before signals are caught
  Wakeups wakeups;
  // A command with no work and an empty report, run only so the unlock step is carried out.
  const Command open{"Unlocking", [](Core&) {}, [](const Snapshot&, const Snapshot&) { return Report{}; }};
  const Ran opened = runCommand(session, open, unlock, false);
  // The ready event is the first line a client sees and names the opened account.
  writeLine({{"event", "ready"}, {"account", opened.after->state.identity.handle}});
  // The snapshot events have been reported up to; each later one is compared against it and then
  // replaces it.
  std::shared_ptr<const Snapshot> shown = opened.after;
  const auto emitEvents = [&](std::shared_ptr<const Snapshot> latest) {
    // A snapshot that is not unlocked is not compared, and shown stays as it was, so changes are
    // reported later against the last unlocked one.
    if (!latest->unlocked) return;
    for (const auto& event : eventsBetween(*shown, *latest)) writeLine(event);
    shown = std::move(latest);
  };
  LineReader reader;
  bool inputOpen = true;
  const PublishSubscription told(session, wakeups.publishListener());
  while (inputOpen) {
    const Wake wake = wakeups.wait(STDIN_FILENO);
    // A stop ends the loop at once, leaving input that was not yet read unanswered.
    if (wake == Wake::Stop) break;
    if (wake == Wake::Input) {
      std::vector<std::string> lines;
      std::vector<std::string> tooLong;
      inputOpen = reader.fill(lines, tooLong);
      // Errors for overlong lines are written before the answers to the complete lines of the same
      // read.
      for (const std::string& error : tooLong) writeLine(failure(nullptr, error, true));
      for (const std::string& line : lines) {
        // Lines of only spaces, tabs or carriage returns get no answer.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        answer(session, readDaemonRequest(line));
      }
    }
    // Events are emitted after every wake, input or not, so a command's own effects, such as a
    // sent message, appear as events after its answer.
    emitEvents(session.current());
  }
  // One last run's snapshot is compared too, so changes stored since the last wake are still
  // reported, under the same unlocked check.
  emitEvents(session.run("", [](Core&) {}, true));
  return 0;
}

}  // namespace halyx::cli
