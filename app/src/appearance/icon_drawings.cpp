// icon_drawings.cpp: the drawings of the window's 24 line icons, each a 24 × 24 view box of
// round-capped 1.5-pixel white strokes; the screens tint them when they draw them.
#include "appearance/icons.h"

#include <array>

namespace halyx {
namespace {

// Every drawing shares the frame and the pen; the bodies below hold only the strokes.
constexpr std::string_view kOpen =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" "
    "fill=\"none\" stroke=\"#ffffff\" stroke-width=\"1.5\" stroke-linecap=\"round\" "
    "stroke-linejoin=\"round\">";
constexpr std::string_view kClose = "</svg>";

constexpr std::array<std::string_view, kIconCount> kDrawings{
    // 0 home
    "<path d=\"M3 10.5 12 3l9 7.5\"/><path d=\"M5.5 9v11h13V9\"/><path d=\"M10 20v-6h4v6\"/>",
    // 1 person
    "<circle cx=\"12\" cy=\"8\" r=\"4\"/><path d=\"M4 21c0-4.4 3.6-7 8-7s8 2.6 8 7\"/>",
    // 2 document: terms, forums
    "<path d=\"M6 2.75h8l4.25 4.25v14.25H6z\"/><path d=\"M14 2.75V7h4.25\"/>"
        "<path d=\"M9 12h6M9 15.5h6M9 19h3.5\"/>",
    // 3 search
    "<circle cx=\"11\" cy=\"11\" r=\"7\"/><path d=\"m16.5 16.5 4.5 4.5\"/>",
    // 4 link: joining a device, binding an address
    "<path d=\"M10 14a4.5 4.5 0 0 0 6.4 0l3.2-3.2a4.5 4.5 0 0 0-6.4-6.4l-1.4 1.4\"/>"
        "<path d=\"M14 10a4.5 4.5 0 0 0-6.4 0l-3.2 3.2a4.5 4.5 0 0 0 6.4 6.4l1.4-1.4\"/>",
    // 5 lock
    "<rect x=\"4.5\" y=\"10.5\" width=\"15\" height=\"10.5\" rx=\"2\"/>"
        "<path d=\"M8 10.5V7a4 4 0 0 1 8 0v3.5\"/><path d=\"M12 14.5v3\"/>",
    // 6 open lock
    "<rect x=\"4.5\" y=\"10.5\" width=\"15\" height=\"10.5\" rx=\"2\"/>"
        "<path d=\"M8 10.5V7a4 4 0 0 1 7.7-1.5\"/><path d=\"M12 14.5v3\"/>",
    // 7 send
    "<path d=\"M21 3 10.5 13.5\"/><path d=\"M21 3l-6.5 18-4-7.5-7.5-4z\"/>",
    // 8 add
    "<circle cx=\"12\" cy=\"12\" r=\"9\"/><path d=\"M12 8v8M8 12h8\"/>",
    // 9 delete
    "<path d=\"M4 6.5h16\"/><path d=\"M9.5 6.5V4h5v2.5\"/>"
        "<path d=\"M6.5 6.5l1 14h9l1-14\"/><path d=\"M10.5 10.5v6M13.5 10.5v6\"/>",
    // 10 eye
    "<path d=\"M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z\"/>"
        "<circle cx=\"12\" cy=\"12\" r=\"3\"/>",
    // 11 speech bubble: messages
    "<path d=\"M5 4h14a2 2 0 0 1 2 2v9a2 2 0 0 1-2 2h-8l-5 4v-4H5a2 2 0 0 1-2-2V6a2 2 0 0 "
        "1 2-2z\"/><path d=\"M8 9.5h8M8 12.5h5\"/>",
    // 12 devices
    "<rect x=\"2.5\" y=\"4\" width=\"14\" height=\"10\" rx=\"1.5\"/>"
        "<path d=\"M6 18h6.5M9.5 14v4\"/><rect x=\"16\" y=\"9\" width=\"5.5\" height=\"11\" rx=\"1.2\"/>",
    // 13 copy
    "<rect x=\"8.5\" y=\"8.5\" width=\"12\" height=\"12\" rx=\"2\"/>"
        "<path d=\"M15.5 8.5V5.5a2 2 0 0 0-2-2h-8a2 2 0 0 0-2 2v8a2 2 0 0 0 2 2h3\"/>",
    // 14 signal: the wire
    "<path d=\"M2.5 12h3l2.5-6 4 12 3-9 2 3h4.5\"/>",
    // 15 globe: the route out
    "<circle cx=\"12\" cy=\"12\" r=\"9\"/><path d=\"M3 12h18\"/>"
        "<path d=\"M12 3c2.5 2.6 3.75 5.6 3.75 9S14.5 18.4 12 21c-2.5-2.6-3.75-5.6-3.75-9S9.5 "
        "5.6 12 3z\"/>",
    // 16 the mark: a shield holding a keyhole
    "<path d=\"M12 2.5 4 5.5v6c0 5 3.4 8.6 8 10 4.6-1.4 8-5 8-10v-6z\"/>"
        "<circle cx=\"12\" cy=\"10.5\" r=\"2\"/><path d=\"M12 12.5v3.5\"/>",
    // 17 picture
    "<rect x=\"3\" y=\"4.5\" width=\"18\" height=\"15\" rx=\"2\"/><circle cx=\"8.5\" cy=\"9.5\" "
        "r=\"1.5\"/><path d=\"m3.5 17.5 5-5 4 4 2.5-2.5 5.5 5\"/>",
    // 18 gear: settings
    "<circle cx=\"12\" cy=\"12\" r=\"3\"/><circle cx=\"12\" cy=\"12\" r=\"6.5\"/>"
        "<path d=\"M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 "
        "2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1\"/>",
    // 19 shield with a tick: safety
    "<path d=\"M12 2.5 4 5.5v6c0 5 3.4 8.6 8 10 4.6-1.4 8-5 8-10v-6z\"/>"
        "<path d=\"m8.5 12 2.5 2.5 4.5-5\"/>",
    // 20 hash: a channel
    "<path d=\"M9.5 3.5 7.5 20.5M16.5 3.5l-2 17M4 8.5h16.5M3.5 15.5H20\"/>",
    // 21 people: communities
    "<circle cx=\"9\" cy=\"8\" r=\"3.5\"/><path d=\"M2.5 20c0-3.6 2.9-6 6.5-6s6.5 2.4 6.5 "
        "6\"/><path d=\"M15.5 4.7a3.5 3.5 0 0 1 0 6.6M18 14.4c2 .8 3.5 2.8 3.5 5.6\"/>",
    // 22 bell: alerts
    "<path d=\"M6 16.5V11a6 6 0 0 1 12 0v5.5l1.5 2h-15z\"/><path d=\"M10 21h4\"/>",
    // 23 flag: a report
    "<path d=\"M5 21.5V3.5\"/><path d=\"M5 4h12.5l-2.5 4.5 2.5 4.5H5\"/>",
};

}  // namespace

std::string iconSvg(int index) {
  if (index < 0 || index >= kIconCount) return {};
  std::string text(kOpen);
  text += kDrawings[static_cast<std::size_t>(index)];
  text += kClose;
  return text;
}

}  // namespace halyx
