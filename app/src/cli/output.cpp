// output.cpp: records, texts and the safe form of other people's text.
#include "cli/output.h"

#include <ctime>

#include "core/devices/account_fetch.h"

namespace halyx::cli {
namespace {

// Writes one byte as \x and two lowercase hex digits, 0x1b giving \x1b.
void escapeByte(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xf];
}

// The length of the well-formed UTF-8 sequence at `i` (1 to 4), or 0 when the bytes there are
// not one.
std::size_t utf8Length(std::string_view text, std::size_t i, std::uint32_t& codePoint) {
  // Bytes are read as unsigned so comparisons with values from 0x80 up work.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  // Lead bytes 0xc0 and 0xc1 are rejected because they could only start overlong two-byte forms,
  // so the overlong check below needs no two-byte case.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    codePoint = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    codePoint = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    codePoint = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off at the end of the text is not well formed.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    // Each continuation byte must have the form 10xxxxxx and adds six bits: e2 82 ac gives 2, then
    // 0x82, then 0x20ac, a valid three-byte sequence.
    if ((byte(i + k) & 0xc0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(i + k) & 0x3f);
  }
  // e0 80 80 decodes to 0, below 0x800, so it is refused as overlong.
  const bool overlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
  const bool surrogate = codePoint >= 0xd800 && codePoint <= 0xdfff;
  if (overlong || surrogate || codePoint > 0x10ffff) return 0;
  return length;
}

// Newline and tab pass unchanged; C0 controls, DEL and the C1 range are escaped.
bool isControl(std::uint32_t codePoint) {
  if (codePoint == '\n' || codePoint == '\t') return false;
  return codePoint < 0x20 || (codePoint >= 0x7f && codePoint <= 0x9f);
}

std::string yesNo(bool value) { return value ? "yes" : "no"; }

}  // namespace

std::string terminalSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t codePoint = 0;
    const std::size_t length = utf8Length(text, i, codePoint);
    if (length == 0 || isControl(codePoint)) {
      // An invalid byte is escaped alone and decoding resumes at the next byte, while a control
      // character has all its bytes escaped: a lone 0xff gives \xff, and c2 9b gives \xc2\x9b.
      const std::size_t bad = length == 0 ? 1 : length;
      for (std::size_t k = 0; k < bad; ++k) escapeByte(out, static_cast<unsigned char>(text[i + k]));
      i += bad;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

// Indent -1 gives a single line; invalid UTF-8 in a string is replaced instead of making dump
// throw, and non-ASCII text is written as is.
std::string jsonLine(const nlohmann::json& record) {
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// In JSON form each record is one line; in text form only report.text is used, made safe for the
// terminal.
std::string render(const Report& report, bool json) {
  if (!json) return terminalSafe(report.text);
  std::string out;
  for (const auto& record : report.records) out += jsonLine(record);
  return out;
}

// Milliseconds are truncated to whole seconds; the 32-byte buffer holds the 19 characters of a
// four-digit-year stamp and its terminator.
std::string localTime(std::int64_t millis) {
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm parts{};
  localtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

// this_device tells a copy sent from another device of the account apart from one sent here.
nlohmann::json messageRecord(const std::string& handle, const StoredMessage& message, const std::string& ownDevice) {
  return {{"contact", handle},
          {"direction", message.outgoing ? "out" : "in"},
          {"id", message.id},
          {"ts", message.ts},
          {"text", message.body},
          {"relay", message.relay},
          {"device", message.device},
          {"this_device", message.device == ownDevice}};
}

std::string messageLine(const std::string& handle, const StoredMessage& message) {
  // An outgoing message reads "to @h", an incoming one "@h".
  const std::string who = message.outgoing ? "to @" + handle : "@" + handle;
  return localTime(message.ts) + "  " + who + ": " + message.body;
}

nlohmann::json contactRecord(const Contact& contact, bool queued) {
  return {{"contact", contact.handle},     {"mailbox", contact.mailbox},      {"verified", contact.verified},
          {"blocked", contact.blocked},    {"request", contact.request},      {"key_changed", contact.keyChanged},
          {"devices", contact.devices.size()}, {"queued", queued}};
}

std::string contactLine(const Contact& contact) {
  std::string line = "@" + contact.handle;
  // The safety number change comes first, with the command that accepts the new key.
  if (contact.keyChanged) line += "  SAFETY NUMBER CHANGED (halyx accept-key " + contact.handle + ")";
  if (contact.request) line += "  message request (halyx accept " + contact.handle + ")";
  if (contact.blocked) line += "  blocked";
  line += contact.verified ? "  verified" : "  not verified";
  return line;
}

Report statusReport(const Snapshot& snapshot) {
  Report report;
  const Identity& identity = snapshot.state.identity;
  // The device holding the account key is the primary one; any other is a linked device.
  const bool primary = snapshot.state.hasAccountKey();
  report.add({{"type", "account"},
              {"account", identity.handle},
              {"mailbox", identity.mailbox},
              {"device_id", identity.deviceId},
              {"device_name", identity.deviceName},
              {"primary", primary},
              {"revoked", identity.revoked},
              {"contacts", snapshot.state.contacts.size()},
              {"queued", snapshot.state.outbox.size()},
              {"protection", snapshot.keyProtectionSummary},
              {"profile", snapshot.profile}},
             "account @" + identity.handle + " (mailbox " + identity.mailbox + ")\n" + "this device: " +
                 identity.deviceName + " (" + groupedDeviceId(identity.deviceId) + "), " +
                 (primary ? "primary" : "linked") + (identity.revoked ? ", REVOKED" : "") + "\n" +
                 "protection: " + snapshot.keyProtectionSummary + "\n" + "contacts: " +
                 std::to_string(snapshot.state.contacts.size()) +
                 ", queued messages: " + std::to_string(snapshot.state.outbox.size()));
  for (const RelayKind kind : kRelayKinds) {
    const RelayStatus& relay = relayStatusOf(snapshot.relays, kind);
    // A relay that is both off and without a URL is left out, and each other relay adds one record
    // after the account record.
    if (!relay.enabled && relay.url.empty()) continue;
    std::string line = "relay " + relayLabel(kind) + ": " + (relay.url.empty() ? "(not set)" : relay.url) +
                       (relay.enabled ? "" : " (off)") + "\n  Tor route: " + relay.torStatus +
                       "\n  tunnel: " + (relay.tunnelSummary.empty() ? "(no exchange yet)" : relay.tunnelSummary) +
                       "\n  TLS: " + (relay.tlsInfo.empty() ? "(no exchange yet)" : relay.tlsInfo) +
                       "\n  pinned certificate: " + yesNo(relay.pinned);
    // lastSuccessAt 0 means no success yet; the text omits the line while the JSON record keeps
    // the 0.
    if (relay.lastSuccessAt > 0) line += "\n  last success: " + localTime(relay.lastSuccessAt);
    if (!relay.lastError.empty()) line += "\n  last error: " + relay.lastError;
    report.add({{"type", "relay"},
                {"relay", relayLabel(kind)},
                {"url", relay.url},
                {"enabled", relay.enabled},
                {"pinned", relay.pinned},
                {"tor", relay.torStatus},
                {"tunnel", relay.tunnelSummary},
                {"tls", relay.tlsInfo},
                {"last_error", relay.lastError},
                {"last_success", relay.lastSuccessAt}},
               line);
  }
  return report;
}

Report devicesReport(const Snapshot& snapshot) {
  Report report;
  // With no device list in the snapshot the report is empty.
  if (!snapshot.ownDevices) return report;
  const std::string& own = snapshot.state.identity.deviceId;
  for (const DeviceEntry& device : snapshot.ownDevices->devices) {
    const bool self = device.id == own;
    report.add({{"device_id", device.id}, {"name", device.name}, {"added", device.added}, {"this_device", self}},
               groupedDeviceId(device.id) + "  " + device.name + "  added " + localTime(device.added) +
                   (self ? "  (this device)" : ""));
  }
  return report;
}

// The record has no "event" key; eventsBetween adds it.
nlohmann::json alertRecord(const Alert& alert) {
  return {{"level", alert.level}, {"text", alert.text}, {"time", alert.time}};
}

}  // namespace halyx::cli
