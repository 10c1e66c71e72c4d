// widgets.h: the small drawing helpers every screen shares: centred panels, headings, help
// markers, the accent button style, muted and status texts, and time formatting.
#pragma once

#include <cstdint>
#include <string>

#include <imgui.h>

namespace halyx {

// A bordered child of min(available, size × scale) centred horizontally at 42 % of the free
// vertical space, with roomy padding. Always pair with endPanel.
void beginPanel(const char* id, float width, float height);
void endPanel();

// Icon `icon` at 22 × scale in front of the title, the title in the heading font on its line,
// and the subtitle, when not empty, in the muted colour.
void panelHeading(int icon, const char* title, const char* subtitle);

// `text` on its own line in the heading font.
void headingText(const char* text);

// A muted "(?)" on the same line that shows `text` in a wrapped tooltip when hovered.
void helpMarker(const char* text);

// Pushes the accent colours for one button; pop them with popPrimaryButtonStyle right after.
void primaryButtonStyle();
void popPrimaryButtonStyle();

void mutedText(const char* text);
void wrappedColored(const ImVec4& colour, const std::string& text);

// A full-width button in the accent style, drawn disabled unless `enabled`; true when clicked.
bool primaryButton(const char* label, bool enabled, bool fullWidth = true);

// Overwrites ImGui's own copy of the text input last edited (its working buffers and undo
// history), so a PIN typed there does not linger after its field was cleared.
void wipeTextInputCopy();

// `seconds` rounded down to a step of 1/30 s. Animations read their clock through it, so they
// change the picture at most 30 times a second whatever the display's rate; the frames between
// are the same picture and are not presented.
float animationTime(double seconds);

// "%Y-%m-%d %H:%M:%S" when `full`, else "%H:%M", in local time.
std::string formatTime(std::int64_t millis, bool full);

// A time (milliseconds since the epoch) in local time, in a strftime `format` (at most 63 bytes
// of result).
std::string formatLocalTime(std::int64_t millis, const char* format);

// Icon `icon`, `size` pixels across, with its top left at `corner` (screen coordinates), in the
// text colour at `alpha` out of 255. An icon that could not be made draws nothing; the caller
// keeps its place either way, so the layout does not depend on it.
void drawIcon(int icon, ImVec2 corner, float size, int alpha = 255);

}  // namespace halyx
