// viewer_trust.h: what the account remembers of the people it shares channel keys with: the
// first identity key seen per username (for people who are not contacts), the devices each
// username's signed device list named when last checked, and the devices already warned about.
// A channel key is wrapped only to a device that such a check confirmed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/crypto/secret.h"

namespace halyx {

// Devices warned about that the record keeps, the oldest dropped first.
constexpr std::size_t kMaxViewerWarnings = 1000;

// One username's signed device list as last checked.
struct CheckedViewer {
  std::uint64_t version = 0;         // the list's version; 0 when the check failed
  std::int64_t checkedAt = 0;        // when it was read
  std::map<std::string, Bytes> devices;  // device id to its 32-byte signing key
};

struct ViewerTrust {
  std::map<std::string, Bytes> firstKeys;           // username to the identity key first seen
  std::map<std::string, CheckedViewer> checked;     // by username
  std::vector<std::string> warned;                  // "<user> <device id>" already warned about
};

// {"checked": {user: {"at", "devices": [{"dsk", "id"}], "version"}}, "first_keys": {user: base64},
// "warned": [...]}, members in ascending name order.
nlohmann::json viewerTrustJson(const ViewerTrust& trust);

// The record in `body`'s "viewer_trust" member; entries that do not read are left out and a
// missing member gives an empty record.
ViewerTrust readViewerTrust(const nlohmann::json& body);

}  // namespace halyx
