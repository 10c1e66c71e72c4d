// frame_pacing.h: one frame per display refresh. Where the buffer swap waits for the vertical
// blank the swap paces the loop; where it does not (software rendering, a virtual X server, some
// drivers) the loop waits out the rest of the refresh itself, so an idle window never spins a core.
#pragma once

#include <chrono>

namespace halyx {

using FrameClock = std::chrono::steady_clock;

// The length of one display refresh; a monitor that reports no rate counts as 60 Hz.
FrameClock::duration refreshInterval(int refreshHz);

// Where the loop stands: the time by which the next frame is due.
struct FramePacing {
  FrameClock::duration interval{};
  FrameClock::time_point due{};
};

// Called right after a frame was presented at `now`: returns the time to wait until before the
// next frame starts (`now` itself when no wait is needed) and moves `pacing` on. A swap that
// already waited for the refresh (or a frame that ran late) leaves nothing to wait and starts a
// new cadence from `now`; a frame that ended well before its refresh was due waits for it.
FrameClock::time_point nextFrameStart(FramePacing& pacing, FrameClock::time_point now);

}  // namespace halyx
