// viewer_check.h: which devices a channel key may be wrapped to. The relay names each viewer's
// devices, but a relay that lied could slip in a device of its own; so every device is checked
// against the viewer's own signed device list, whose identity key must be the one known for a
// contact (or this account), or the first one seen for anybody else.
#pragma once

#include <vector>

#include "core/communities/community.h"

namespace halyx {

class Core;

// The devices of `viewer` that its signed device list names with the same signing key. Reads the
// list again when the last read is 5 minutes old or a device is new to it; a device the list does
// not name, or a list signed by another identity key, is left out with one "warn" alert per
// device. When the list cannot be read, only devices confirmed before are kept. Saves the account
// when the record changed.
std::vector<ViewerDevice> checkedViewerDevices(Core& core, const ChannelViewer& viewer);

}  // namespace halyx
