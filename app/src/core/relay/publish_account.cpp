// publish_account.cpp: account publication, the sign-up puzzle and the relay's refusals.
#include "core/relay/publish_account.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/crypto/puzzle.h"
#include "core/http/global.h"
#include "core/relay/relay_call.h"
#include "core/relay/relay_error.h"
#include "core/wire/json_fields.h"

namespace halyx {
namespace {

// Bounds the seed length. Together with the character check, this keeps the seed usable unescaped
// in the pow query.
constexpr std::size_t kMaxPuzzleSeed = 64;

// The path that carries the solution of the puzzle in a 428 answer.
std::string solvedPath(const HttpResponse& response, const std::string& label, const std::string& mailbox) {
  const SignupPuzzle puzzle = readSignupPuzzle(response.body, label);
  // The solved text binds the seed and this account's mailbox, separated by newlines, so a
  // solution cannot be reused for another mailbox.
  const std::string text = "HalyxDM:signup-pow:v1\n" + puzzle.seed + "\n" + mailbox + "\n";
  // The solver stops when transfers are aborted.
  const std::string solution = solveSignupPuzzle(text, puzzle.bits, [] { return transfersAborted(); });
  // The seed and the solution are joined with "." in the query, which relies on the seed
  // containing no "." of its own.
  return "/v1/accounts?pow=" + puzzle.seed + "." + solution;
}

// Throws the text for a refused publication, or returns when the relay already holds a newer list.
void refused(Core& core, const HttpResponse& answer, const std::string& label) {
  const std::string text = describeRelayError(answer);
  // 429 is checked first. Any other status than 409 then gets the generic publish error.
  if (answer.status == 429) throw std::runtime_error("The relay is busy. Wait a few minutes and try again.");
  if (answer.status != 409) throw std::runtime_error(label + " publish: " + text);
  // The alert is saved before throwing so that it survives the failure.
  if (text.starts_with("mailbox_taken")) {
    core.addAlert("danger", label +
                                " already has this mailbox registered to a different identity key. Someone may be "
                                "impersonating you on that relay.");
    core.save();
    throw std::runtime_error(label + " publish: " + text);
  }
  if (text.starts_with("name_locked")) {
    throw std::runtime_error("This account already has a username on the relay, and it cannot be changed.");
  }
  if (text.starts_with("name_taken")) throw std::runtime_error("That username is taken. Choose another.");
  // stale_version returns normally, so publishAccount ends without registering again.
  if (text.starts_with("stale_version")) return;
  throw std::runtime_error(label + " publish: " + text);
}

}  // namespace

SignupPuzzle readSignupPuzzle(const std::string& body, const std::string& label) {
  // Parsing does not throw. A non-JSON body lacks the fields and ends in the "bad sign-up puzzle"
  // error.
  const nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  const auto seed = wire::textField(parsed, "seed");
  const auto bits = wire::int64Field(parsed, "bits");
  if (!seed || !bits || !isValidPuzzleSeed(*seed)) throw std::runtime_error(label + " sent a bad sign-up puzzle.");
  // The range is checked before the narrowing cast, so the cast cannot overflow.
  if (*bits < 0 || *bits > std::numeric_limits<std::int32_t>::max()) {
    throw std::runtime_error("The relay asked for an unreasonable sign-up puzzle.");
  }
  return {*seed, static_cast<std::int32_t>(*bits)};
}

bool isValidPuzzleSeed(std::string_view seed) {
  const auto allowed = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  };
  return !seed.empty() && seed.size() <= kMaxPuzzleSeed && std::all_of(seed.begin(), seed.end(), allowed);
}

void publishAccount(Core& core, RelayKind kind) {
  if (!core.isUnlocked()) throw std::runtime_error("halyx is locked");
  const std::string label = relayLabel(kind);
  const nlohmann::json list = core.state().identity.myList;
  // The first attempt carries no proof of work. Only a 428 without a transport error is solved and
  // retried, once. A second 428 falls through to refused as a generic error.
  HttpResponse answer = anonymousRelayCall(core, kind, "POST", "/v1/accounts", list);
  if (answer.error.empty() && answer.status == 428) {
    const std::string path = solvedPath(answer, label, core.state().identity.mailbox);
    answer = anonymousRelayCall(core, kind, "POST", path, list);
  }
  if (relaySucceeded(answer)) {
    // The relay records are registered again only after a successful publication.
    core.reregisterAfterPublish(kind);
    return;
  }
  refused(core, answer, label);
}

}  // namespace halyx
