// Frame pacing: the loop waits out the rest of a refresh only when the swap did not.
#include "main/frame_pacing.h"

#include <gtest/gtest.h>

namespace halyx {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(RefreshInterval, IsOneRefreshAndSixtyHertzWhenTheMonitorReportsNone) {
  EXPECT_EQ(refreshInterval(60), std::chrono::nanoseconds(16666666));
  EXPECT_EQ(refreshInterval(144), std::chrono::nanoseconds(6944444));
  EXPECT_EQ(refreshInterval(0), refreshInterval(60));
  EXPECT_EQ(refreshInterval(-1), refreshInterval(60));
}

TEST(NextFrameStart, ASwapThatReturnsAtOnceIsPacedToTheRefreshRate) {
  const auto interval = refreshInterval(60);
  FramePacing pacing{interval, {}};
  const FrameClock::time_point t0{std::chrono::seconds(100)};
  EXPECT_EQ(nextFrameStart(pacing, t0), t0) << "the first frame sets the cadence";
  // Each frame takes 2 ms to draw and the swap does not wait: every frame starts one refresh
  // after the one before, without drift.
  FrameClock::time_point start = t0;
  for (int frame = 1; frame <= 120; ++frame) {
    const auto next = nextFrameStart(pacing, start + milliseconds(2));
    EXPECT_EQ(next, t0 + frame * interval) << "frame " << frame;
    start = next;
  }
}

TEST(NextFrameStart, ASwapThatWaitedForTheRefreshAddsNoWait) {
  const auto interval = refreshInterval(60);
  // The monitor runs a little slower or faster than it reports; the swap returns at its refresh.
  for (const auto real : {interval + microseconds(20), interval - microseconds(20)}) {
    FramePacing pacing{interval, {}};
    FrameClock::time_point now{std::chrono::seconds(5)};
    nextFrameStart(pacing, now);
    for (int frame = 0; frame < 600; ++frame) {
      now += real;
      EXPECT_EQ(nextFrameStart(pacing, now), now) << "frame " << frame;
    }
  }
}

TEST(NextFrameStart, ALateFrameStartsTheNextAtOnceAndANewCadence) {
  const auto interval = refreshInterval(60);
  FramePacing pacing{interval, {}};
  const FrameClock::time_point t0{std::chrono::seconds(1)};
  nextFrameStart(pacing, t0);
  const auto late = t0 + milliseconds(50);
  EXPECT_EQ(nextFrameStart(pacing, late), late);
  EXPECT_EQ(nextFrameStart(pacing, late + milliseconds(1)), late + interval);
}

}  // namespace
}  // namespace halyx
