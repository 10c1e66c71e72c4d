// contact_rules.cpp: the username directory, and what an account tells the relay about who may
// write to it: its block list, and whether strangers may (with the contacts allowed while they
// may not). The lists are kept as account records in the relay's own compact JSON, so that a
// delivery checks them without parsing: every listed mailbox appears there quoted exactly once.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/wire/json_fields.h"
#include "server/common/api.h"
#include "server/relay/relay_api.h"
#include "server/relay/validation.h"

namespace halyx {
namespace {

constexpr std::int64_t kReportRepeatWindowMs = 24LL * 3600 * 1000;
constexpr const char* kBlocksRecord = "blocks";
constexpr const char* kReasons[] = {"spam", "abuse", "impersonation", "other"};

enum class ListRead { Good, Malformed, TooLong };

// A JSON array of distinct valid mailboxes, sorted, into `out`.
ListRead readMailboxes(const nlohmann::json& list, nlohmann::json& out) {
  if (!list.is_array()) return ListRead::Malformed;
  if (list.size() > kMaxListedMailboxes) return ListRead::TooLong;
  std::vector<std::string> mailboxes;
  for (const nlohmann::json& entry : list) {
    if (!entry.is_string() || !isLowerHexText(entry.get_ref<const std::string&>(), 32)) return ListRead::Malformed;
    mailboxes.push_back(entry.get<std::string>());
  }
  std::sort(mailboxes.begin(), mailboxes.end());
  mailboxes.erase(std::unique(mailboxes.begin(), mailboxes.end()), mailboxes.end());
  out = mailboxes;
  return ListRead::Good;
}

TunnelAnswer listRefusal(ListRead read) {
  return read == ListRead::TooLong ? errorAnswer(413, "too_many_mailboxes") : errorAnswer(400, "bad_request");
}

bool names(const std::optional<std::string>& record, const std::string& mailbox) {
  return record && record->find("\"" + mailbox + "\"") != std::string::npos;
}

}  // namespace

// Whoever holds a token may look a username up; a budget per device keeps the directory from
// being read out quickly.
TunnelAnswer RelayApi::getUser(const ApiRequest& request) {
  const std::string& user = request.params.at(0);
  if (!userLookups_.take(request.caller->device, request.now)) return errorAnswer(429, "rate_limited");
  if (!isUsernameText(user)) return errorAnswer(404, "not_found");
  const auto mailbox = store_.mailboxOfUser(user);
  if (!mailbox) return errorAnswer(404, "not_found");
  return jsonAnswer(200, {{"mailbox", *mailbox}, {"user", user}});
}

// Replaces the caller's own block list.
TunnelAnswer RelayApi::putBlocks(const ApiRequest& request) {
  const auto body = parseJsonObject(request.body);
  if (!body || body->size() != 1 || !body->contains("mailboxes")) return errorAnswer(400, "bad_request");
  nlohmann::json mailboxes;
  const ListRead read = readMailboxes(body->at("mailboxes"), mailboxes);
  if (read != ListRead::Good) return listRefusal(read);
  store_.putAccountRecord(request.caller->mailbox, kBlocksRecord, mailboxes.dump());
  return jsonAnswer(200, nlohmann::json::object());
}

// Replaces the caller's own request setting and allow list.
TunnelAnswer RelayApi::putRequests(const ApiRequest& request) {
  const auto body = parseJsonObject(request.body);
  if (!body || body->size() != 2 || !body->contains("allow")) return errorAnswer(400, "bad_request");
  const auto open = body->find("open");
  if (open == body->end() || !open->is_boolean()) return errorAnswer(400, "bad_request");
  nlohmann::json allow;
  const ListRead read = readMailboxes(body->at("allow"), allow);
  if (read != ListRead::Good) return listRefusal(read);
  // Keys in ascending order: the record always ends with the "open" member.
  const nlohmann::json record = {{"allow", std::move(allow)}, {"open", open->get<bool>()}};
  store_.putAccountRecord(request.caller->mailbox, kRequestsRecord, record.dump());
  return jsonAnswer(200, nlohmann::json::object());
}

// A report is kept for the operator only; a repeat about the same account within a day is
// answered the same way and not kept again.
TunnelAnswer RelayApi::postReport(const ApiRequest& request) {
  const auto body = parseJsonObject(request.body);
  const auto mailbox = body ? wire::textField(*body, "mailbox") : std::nullopt;
  const auto reason = body ? wire::textField(*body, "reason") : std::nullopt;
  if (!mailbox || !reason || body->size() != 2 || !isLowerHexText(*mailbox, 32)) {
    return errorAnswer(400, "bad_request");
  }
  if (std::find(std::begin(kReasons), std::end(kReasons), *reason) == std::end(kReasons)) {
    return errorAnswer(400, "bad_reason");
  }
  if (!store_.account(*mailbox)) return errorAnswer(404, "not_found");
  store_.addReport(StoredReport{request.caller->mailbox, *mailbox, *reason, request.now},
                   request.now - kReportRepeatWindowMs);
  return jsonAnswer(200, nlohmann::json::object());
}

bool RelayApi::acceptsMessagesFrom(const std::string& recipient, const std::string& sender) {
  if (recipient == sender) return true;
  if (names(store_.accountRecord(recipient, kBlocksRecord), sender)) return false;
  const auto requests = store_.accountRecord(recipient, kRequestsRecord);
  if (!requests || requests->ends_with("\"open\":true}")) return true;
  return names(requests, sender);
}

}  // namespace halyx
