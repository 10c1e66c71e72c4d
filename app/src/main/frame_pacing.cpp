// frame_pacing.cpp: the frame loop's own pacing where the swap does not wait.
#include "main/frame_pacing.h"

namespace halyx {

FrameClock::duration refreshInterval(int refreshHz) {
  const int hz = refreshHz > 0 ? refreshHz : 60;
  return std::chrono::duration_cast<FrameClock::duration>(std::chrono::seconds(1)) / hz;
}

FrameClock::time_point nextFrameStart(FramePacing& pacing, FrameClock::time_point now) {
  // A swap that waited returns at the refresh, a little before or after the due time as the
  // monitor's real rate differs from the reported one; a sixteenth of a refresh absorbs that.
  const auto tolerance = pacing.interval / 16;
  if (now + tolerance >= pacing.due) {
    pacing.due = now + pacing.interval;
    return now;
  }
  const auto start = pacing.due;
  pacing.due += pacing.interval;
  return start;
}

}  // namespace halyx
