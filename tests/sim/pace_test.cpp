/*
 * Tests for Pace, which converts between wall time in nanoseconds and virtual time at a given
 * speed, once start() has tied one wall time to one virtual time. By these cases one virtual unit
 * lasts 100 wall nanoseconds at speed 1, so a virtual span takes span × 100 / speed nanoseconds of
 * wall time. Both directions are checked for rounding, for times before the start, and for
 * extremes that must not wrap.
 */
#include "platform/sim/pace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace sim {
namespace {

using std::chrono::nanoseconds;

// Start points away from zero, so each conversion must apply both offsets.
constexpr nanoseconds kWallStart{123'456'789'000};
constexpr VTime kVirtualStart = seconds(42) + 3;

TEST(Pace, RefusesSpeedsItCannotKeep) {
  // 1e-7 and 2e6 lie beyond the accepted range, whose ends are kSlowest and kFastest.
  for (double speed : {0.0, -1.0, 1e-7, 2e6, std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(Pace{speed}, std::invalid_argument) << speed;
  }
  EXPECT_NO_THROW(Pace{Pace::kSlowest});
  EXPECT_NO_THROW(Pace{Pace::kFastest});
}

TEST(Pace, SpeedsThatAreExactFractionsPaceExactly) {
  struct Case {
    double speed;
    VTime virtual_span;
    nanoseconds wall_span;
  };
  // At speed 200 one virtual second, 10^7 units, takes 10^7 × 100 / 200 ns, which is 5 ms; at 0.25
  // one unit takes 400 ns.
  for (const Case& c : {Case{1, seconds(1), std::chrono::seconds(1)},
                        Case{0.5, milliseconds(10), std::chrono::milliseconds(20)},
                        Case{200, seconds(1), std::chrono::milliseconds(5)},
                        Case{0.25, 1, nanoseconds(400)}}) {
    Pace pace(c.speed);
    pace.start(kWallStart, kVirtualStart);
    EXPECT_EQ(pace.wall_at(kVirtualStart + c.virtual_span), kWallStart + c.wall_span) << c.speed;
    EXPECT_EQ(pace.virtual_at(kWallStart + c.wall_span), kVirtualStart + c.virtual_span) << c.speed;
  }
}

// Whatever the speed, the wall time computed for a deadline is the first at which virtual time
// reaches it: a nanosecond earlier it has not.
TEST(Pace, WallTimeOfADeadlineIsTheFirstThatReachesIt) {
  // Speeds such as 1/3 and 0.3 give ratios that doubles cannot hold exactly.
  for (double speed : {1.0 / 3, 0.3, 7.77, 1e-6, 1e6, 1.0}) {
    Pace pace(speed);
    pace.start(kWallStart, kVirtualStart);
    for (VTime span : {VTime{1}, VTime{7}, milliseconds(1), seconds(1) + 13, seconds(600)}) {
      const VTime when = kVirtualStart + span;
      const nanoseconds wall = pace.wall_at(when);
      // The wall time is rounded up: it reaches the deadline, and one nanosecond less does not.
      EXPECT_GE(pace.virtual_at(wall), when) << speed << " " << span;
      EXPECT_LT(pace.virtual_at(wall - nanoseconds(1)), when) << speed << " " << span;
      const double ideal = static_cast<double>(span) * 100 / speed;
      // Within a nanosecond, or a relative 1e-5 for long spans, of the exact ratio.
      EXPECT_NEAR(static_cast<double>((wall - kWallStart).count()), ideal, 1 + ideal * 1e-5) << speed << " " << span;
    }
  }
}

TEST(Pace, BeforeTheStartAndFarAwayItNeitherRunsBackNorWraps) {
  Pace fast(Pace::kFastest);
  fast.start(kWallStart, kVirtualStart);
  // Times before the start clamp to the start on either side.
  EXPECT_EQ(fast.virtual_at(kWallStart - std::chrono::seconds(1)), kVirtualStart);
  EXPECT_EQ(fast.wall_at(0), kWallStart);
  // Even the largest wall or virtual time maps past a nearer one instead of wrapping.
  EXPECT_GT(fast.virtual_at(nanoseconds::max()), fast.virtual_at(kWallStart + std::chrono::hours(1)));
  Pace slow(Pace::kSlowest);
  slow.start(kWallStart, kVirtualStart);
  EXPECT_GT(slow.wall_at(std::numeric_limits<VTime>::max()), slow.wall_at(kVirtualStart + seconds(60)));
}

}  // namespace
}  // namespace sim
