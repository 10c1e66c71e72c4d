// frame.h: which screen a frame shows, and what the busy overlay says.
#pragma once

#include <string>

#include "core/state/snapshot.h"

namespace halyx {

enum class Screen { Gate, LinkWait, Terms, EmailEnroll, Islands };

// The first rule that holds: a pending link (unless logging out), the gate while locked or
// logging out, the terms until accepted, the email step while an email check is pending, else the
// main layout.
Screen pickScreen(const Snapshot& snapshot, bool loggingOut);

// The overlay's text: the running job's label; else, on the main layout only, "Connecting" while
// the hosted relay is in use and has neither failed nor yet answered over TLS 1.3. Empty when no
// overlay is drawn.
std::string overlayText(const Snapshot& snapshot, bool mainLayout);

}  // namespace halyx
