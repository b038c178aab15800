#include <gtest/gtest.h>

#include <optional>

#include "platform/sim/scheduler.h"

namespace sim {
namespace {

TEST(SchedulerNextDue, EarliestWorkOrDeadlineNowForAReadyThreadNothingWhenAllIsQuiet) {
  Scheduler s(1);
  EXPECT_EQ(s.next_due(), std::nullopt);

  WorkId later = s.at(milliseconds(9), [] {});
  WorkId sooner = s.at(milliseconds(5), [] {});
  EXPECT_EQ(s.next_due(), milliseconds(5));
  s.cancel(sooner);
  EXPECT_EQ(s.next_due(), milliseconds(9));
  s.cancel(later);
  EXPECT_EQ(s.next_due(), std::nullopt);

  ThreadId sleeper = s.spawn("sleeper", [&] {
    s.sleep_for(milliseconds(30));
    s.block(seconds(7));
    s.block();
  });
  EXPECT_EQ(s.next_due(), 0);  // ready: due at once
  s.run_until(milliseconds(1));
  EXPECT_EQ(s.next_due(), milliseconds(30));
  s.run_until(seconds(2));
  EXPECT_EQ(s.next_due(), seconds(7));  // its wait's deadline
  s.wake(sleeper);
  EXPECT_EQ(s.next_due(), seconds(2));  // woken: ready again
  s.run_until(seconds(3));
  EXPECT_EQ(s.next_due(), std::nullopt);  // blocked without deadline: the old one is gone
  s.at(seconds(4), [] {});
  EXPECT_EQ(s.next_due(), seconds(4));
}

}  // namespace
}  // namespace sim
