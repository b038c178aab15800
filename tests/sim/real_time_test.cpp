#include "platform/sim/real_time.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tests/sim/pipe.h"

namespace sim {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using Timeout = std::optional<nanoseconds>;

class FakeWallClock final : public WallClock {
 public:
  nanoseconds now() const override { return now_; }
  void advance(nanoseconds by) { now_ += by; }
  void advance_to(nanoseconds t) { now_ = std::max(now_, t); }

 private:
  nanoseconds now_{std::chrono::hours(5)};  // the host has been up a while
};

// The host as a run sees it, without real waiting: a wait in poll moves the fake wall clock to the
// end of its time-out instead, or to the first outside event that happens before then.
class FakeHost {
 public:
  FakeWallClock clock;
  const nanoseconds start = clock.now();
  std::vector<Timeout> asked;      // the time-outs the run handed to poll
  std::vector<nanoseconds> polls;  // the wall times at which it looked at the outside
  bool slept_forever = false;      // it waited without limit and nothing was left to wake it

  // `action` (writing to a pipe, say) happens at wall time start + `after`.
  void at_wall(nanoseconds after, std::function<void()> action) { events_.emplace(start + after, std::move(action)); }

  OutsideWorld::Poll poll() {
    return [this](std::span<pollfd> fds, Timeout timeout) {
      asked.push_back(timeout);
      polls.push_back(clock.now());
      const nanoseconds wake = timeout ? clock.now() + *timeout : nanoseconds::max();
      if (!events_.empty() && events_.begin()->first <= wake) {
        clock.advance_to(events_.begin()->first);
        auto action = std::move(events_.begin()->second);
        events_.erase(events_.begin());
        action();
      } else if (timeout) {
        clock.advance_to(wake);
      } else {
        slept_forever = true;
      }
      return OutsideWorld::system_poll(fds, nanoseconds::zero());
    };
  }

 private:
  std::multimap<nanoseconds, std::function<void()>> events_;
};

// The virtual time a run started at (`virtual_start`, wall host.start) may show now.
VTime paced(const FakeHost& host, VTime virtual_start, double speed) {
  const auto elapsed = static_cast<double>((host.clock.now() - host.start).count());
  return virtual_start + static_cast<VTime>(elapsed * speed / 100);
}

TEST(RealTime, RefusesAnUnusableSpeed) {
  Scheduler s(1);
  OutsideWorld outside;
  for (double speed : {0.0, -2.0, 1e9}) {
    EXPECT_THROW(RealTime(s, outside, speed), std::invalid_argument) << speed;
  }
  EXPECT_EQ(RealTime(s, outside, 0.5).speed(), 0.5);
}

class RealTimePacing : public testing::TestWithParam<double> {};

TEST_P(RealTimePacing, WorkRunsWhenTheWallReachesItsVirtualTime) {
  const double speed = GetParam();
  Scheduler s(1);
  s.run_until(seconds(1));  // virtual time need not start at zero
  FakeHost host;
  OutsideWorld outside(host.poll());
  const std::vector<VTime> times{seconds(1) + milliseconds(10), seconds(1) + milliseconds(250), seconds(4)};
  std::vector<VTime> ran_at;
  std::vector<nanoseconds> ran_at_wall;
  for (VTime t : times) {
    s.at(t, [&] {
      ran_at.push_back(s.now());
      ran_at_wall.push_back(host.clock.now() - host.start);
    });
  }
  RealTime(s, outside, speed, host.clock).run([&] { return host.slept_forever; });

  EXPECT_EQ(ran_at, times);
  ASSERT_EQ(ran_at_wall.size(), times.size());
  for (std::size_t i = 0; i < times.size(); ++i) {
    const auto wall = static_cast<double>(times[i] - seconds(1)) * 100 / speed;
    EXPECT_NEAR(static_cast<double>(ran_at_wall[i].count()), wall, 1) << i;
  }
  // Each wait lasted exactly until the next work was due; with nothing left, without limit.
  ASSERT_EQ(host.asked.size(), times.size() + 1);
  EXPECT_EQ(host.asked.front(), ran_at_wall.front());
  EXPECT_EQ(host.asked[1], ran_at_wall[1] - ran_at_wall[0]);
  EXPECT_EQ(host.asked.back(), std::nullopt);
  EXPECT_EQ(s.now(), seconds(4));
}

INSTANTIATE_TEST_SUITE_P(Speeds, RealTimePacing, testing::Values(1.0, 0.5, 200.0));

TEST(RealTimeOutside, WorkAddedByAHandlerRunsAtTheVirtualTimeOfArrival) {
  constexpr double kSpeed = 2;
  Scheduler s(1);
  FakeHost host;
  OutsideWorld outside(host.poll());
  Pipe pipe;
  std::vector<std::pair<char, VTime>> ran;
  std::vector<nanoseconds> ran_at_wall;
  auto note = [&](char what) {
    ran.emplace_back(what, s.now());
    ran_at_wall.push_back(host.clock.now() - host.start);
  };
  s.at(seconds(1), [&] { note('m'); });  // the machine's own work
  outside.watch(pipe.read_end.get(), POLLIN, [&](short) {
    const char c = pipe.take();
    s.soon([&, c] { note(c); });
    s.at(s.now() + milliseconds(50), [&] { note('+'); });
  });
  host.at_wall(300ms, [&] { pipe.put('x'); });

  RealTime(s, outside, kSpeed, host.clock).run([&] { return host.slept_forever; });

  using Ran = std::vector<std::pair<char, VTime>>;
  EXPECT_EQ(ran, (Ran{{'x', milliseconds(600)}, {'+', milliseconds(650)}, {'m', seconds(1)}}));
  EXPECT_EQ(ran_at_wall, (std::vector<nanoseconds>{300ms, 325ms, 500ms}));
  ASSERT_FALSE(host.asked.empty());
  EXPECT_EQ(host.asked.front(), 500ms);  // the wait the byte cut short
}

// A tick every 100 ms is housekeeping: with an idle lag of 500 ms the run wakes about twice a
// second and runs the ticks due in a batch, each at its own virtual time.  A byte from outside
// catches the machine up first and arrives at the virtual time of its wall time; work due soon
// after it (a busy machine) is not let lag.
TEST(RealTimeOutside, AnIdleMachineLagsInBatchesYetAnOutsideEventArrivesOnTime) {
  Scheduler s(1);
  FakeHost host;
  OutsideWorld outside(host.poll());
  Pipe pipe;
  std::vector<VTime> ticks;
  std::function<void()> tick = [&] {
    ticks.push_back(s.now());
    if (s.now() < seconds(3)) s.at(s.now() + milliseconds(100), tick);
  };
  s.at(milliseconds(100), tick);
  std::vector<std::pair<VTime, nanoseconds>> heard;  // the byte's virtual time, and the wall's
  outside.watch(pipe.read_end.get(), POLLIN, [&](short) {
    pipe.take();
    s.soon([&] { heard.emplace_back(s.now(), host.clock.now() - host.start); });
    s.at(s.now() + milliseconds(1), [&] { heard.emplace_back(s.now(), host.clock.now() - host.start); });
  });
  host.at_wall(1230ms, [&] { pipe.put('x'); });

  RealTime run(s, outside, 1, host.clock);
  run.set_idle_lag(500ms);
  run.run([&] { return host.slept_forever; });

  ASSERT_EQ(ticks.size(), 30u);
  for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_EQ(ticks[i], milliseconds(100) * static_cast<VTime>(i + 1));
  using Heard = std::vector<std::pair<VTime, nanoseconds>>;
  EXPECT_EQ(heard, (Heard{{milliseconds(1230), 1230ms}, {milliseconds(1231), 1231ms}}));
  EXPECT_LE(host.asked.size(), 12u) << "30 ticks in 3 s, woken for each";
}

// Housekeeping due every 20 ms (a device's status reports) keeps a machine busy only while someone
// uses it: once nothing came in or went out for a while, it lags in batches like a slower tick.
// Output noted by a tick (the bridge sending bytes) ends the quiet, and what follows runs on time.
TEST(RealTimeOutside, AQuietMachineLagsWhateverIsDueUntilItTalksToTheOutsideAgain) {
  Scheduler s(1);
  FakeHost host;
  OutsideWorld outside(host.poll());
  struct Ran {
    nanoseconds due;   // as wall time since the start
    nanoseconds wall;  // when it ran
  };
  std::vector<Ran> ticks;
  std::optional<nanoseconds> sent_at;
  std::function<void()> tick = [&] {
    ticks.push_back({nanoseconds(s.now() * 100), host.clock.now() - host.start});
    if (s.now() == milliseconds(2500)) {
      outside.note_activity();
      sent_at = ticks.back().wall;
    }
    if (s.now() < seconds(4)) s.at(s.now() + milliseconds(20), tick);
  };
  s.at(milliseconds(20), tick);

  RealTime run(s, outside, 1, host.clock);
  run.set_idle_lag(500ms);
  run.run([&] { return host.slept_forever; });

  ASSERT_EQ(ticks.size(), 200u);
  ASSERT_TRUE(sent_at.has_value());
  for (const Ran& r : ticks) {
    EXPECT_LE(r.wall - r.due, 500ms) << r.due.count();
    if (r.due < RealTime::kQuietAfter) {
      EXPECT_EQ(r.wall, r.due) << "in use since the start: " << r.due.count();
    }
    if (r.due > *sent_at && r.due < *sent_at + RealTime::kQuietAfter) {
      EXPECT_EQ(r.wall, r.due) << "in use since the output: " << r.due.count();
    }
  }
  EXPECT_GT(ticks[60].wall, ticks[60].due) << "quiet: let lag";
  const auto polls_between = [&](nanoseconds from, nanoseconds to) {
    return std::count_if(host.polls.begin(), host.polls.end(),
                         [&](nanoseconds p) { return p - host.start >= from && p - host.start < to; });
  };
  EXPECT_LE(polls_between(1100ms, 2400ms), 4) << "65 reports in a quiet 1.3 s";
}

TEST(RealTimeOutside, AnIdleMachineSleepsWithoutLimitUntilTheOutsideWakesIt) {
  Scheduler s(1);
  FakeHost host;
  OutsideWorld outside(host.poll());
  Pipe pipe;
  VTime woken_at = -1;
  ThreadId sleeper = s.spawn("sleeper", [&] {
    s.block();
    woken_at = s.now();
  });
  std::size_t waits_before_wake = 0;
  outside.watch(pipe.read_end.get(), POLLIN, [&](short) {
    pipe.take();
    waits_before_wake = host.asked.size();
    s.wake(sleeper);
  });
  host.at_wall(5s, [&] { pipe.put('x'); });

  RealTime(s, outside, 1, host.clock).run([&] { return s.finished(sleeper) || host.slept_forever; });

  EXPECT_EQ(woken_at, seconds(5));
  EXPECT_EQ(waits_before_wake, 1u);  // one wait, no spinning
  EXPECT_EQ(host.asked.front(), std::nullopt);
}

TEST(RealTimeStop, StopEndsTheRunAfterTheStepThatMadeItHold) {
  Scheduler s(1);
  FakeHost host;
  OutsideWorld outside(host.poll());
  bool done = false;
  s.at(seconds(1), [&] { done = true; });
  WorkId same_time = s.at(seconds(1), [] {});
  RealTime(s, outside, 1, host.clock).run([&] { return done; });
  EXPECT_TRUE(s.pending(same_time));
  EXPECT_EQ(s.now(), seconds(1));
  EXPECT_EQ(host.asked.size(), 1u);  // the one wait for the second that passed

  bool asked = false;
  RealTime(s, outside, 1, host.clock).run([&] {
    asked = true;
    return true;
  });
  EXPECT_TRUE(asked);
  EXPECT_TRUE(s.pending(same_time));  // nothing ran when stop held from the start
  EXPECT_EQ(host.asked.size(), 1u);
}

TEST(RealTimeStop, AnInterruptEndsAnIdleWaitSoThatStopIsSeen) {
  Scheduler s(1);
  FakeHost host;
  OutsideWorld outside(host.poll());
  bool interrupted = false;
  host.at_wall(2s, [&] {  // as a Ctrl-C handler would
    interrupted = true;
    outside.interrupt();
  });
  RealTime(s, outside, 1, host.clock).run([&] { return interrupted || host.slept_forever; });
  EXPECT_TRUE(interrupted);
  EXPECT_FALSE(host.slept_forever);
  EXPECT_EQ(host.asked, (std::vector<Timeout>{std::nullopt}));
}

// Work every virtual millisecond that costs three of wall time: the machine falls ever further
// behind, yet the outside is looked at every few milliseconds and virtual time never runs ahead.
TEST(RealTimeBehind, ACpuBoundStretchStillLetsTheOutsideIn) {
  constexpr std::chrono::milliseconds kCost{3};
  Scheduler s(1);
  FakeHost host;
  OutsideWorld outside(host.poll());
  Pipe pipe;
  int steps = 0;
  std::function<void()> busy = [&] {
    EXPECT_LE(s.now(), paced(host, 0, 1));
    ++steps;
    host.clock.advance(kCost);
    s.at(s.now() + milliseconds(1), busy);
  };
  s.soon(busy);
  std::optional<nanoseconds> handled_at;
  bool behind_then = false;
  outside.watch(pipe.read_end.get(), POLLIN, [&](short) {
    pipe.take();
    handled_at = host.clock.now() - host.start;
    behind_then = s.now() < paced(host, 0, 1);
  });
  host.at_wall(20ms, [&] { pipe.put('x'); });

  RealTime(s, outside, 1, host.clock).run([&] { return steps == 40; });

  ASSERT_TRUE(handled_at.has_value());
  EXPECT_LE(*handled_at, 20ms + RealTime::kLongestBatch + kCost);
  EXPECT_TRUE(behind_then);
  ASSERT_GE(host.polls.size(), 2u);
  for (std::size_t i = 1; i < host.polls.size(); ++i) {
    EXPECT_LE(host.polls[i] - host.polls[i - 1], RealTime::kLongestBatch + kCost) << i;
  }
  for (const Timeout& t : host.asked) EXPECT_EQ(t, nanoseconds::zero());  // only looked, never slept
}

// However quiet, a machine with work overdue is busy: it runs flat out, never sleeping through a lag.
TEST(RealTimeBehind, AQuietMachineThatFallsBehindIsNotLetLag) {
  Scheduler s(1);
  FakeHost host;
  OutsideWorld outside(host.poll());
  int steps = 0;
  std::function<void()> busy = [&] {
    ++steps;
    host.clock.advance(3ms);
    s.at(s.now() + milliseconds(1), busy);
  };
  s.soon(busy);
  RealTime run(s, outside, 1, host.clock);
  run.set_idle_lag(500ms);
  run.run([&] { return steps == 1000; });
  EXPECT_GE(host.clock.now() - host.start, 3 * RealTime::kQuietAfter);
  for (const Timeout& t : host.asked) EXPECT_EQ(t, nanoseconds::zero());
}

// On the host's own clock and poll, with lower bounds only: a loaded machine can be late, never early.
TEST(RealTimeHost, RunsOnTheSteadyClockAndRealPoll) {
  Scheduler s(1);
  OutsideWorld outside;
  std::vector<VTime> ran;
  s.at(milliseconds(20), [&] { ran.push_back(s.now()); });
  s.at(milliseconds(50), [&] { ran.push_back(s.now()); });
  const nanoseconds started = steady.now();
  RealTime(s, outside, 1000, steady).run([&] { return ran.size() == 2; });
  EXPECT_GE(steady.now() - started, 50us);
  EXPECT_EQ(ran, (std::vector<VTime>{milliseconds(20), milliseconds(50)}));
}

// The kernel may let a sleep run over by the thread's timer slack (50 us by default) to wake
// sleepers together: a paced run asks for none, and gives the thread its own back at the end.
TEST(RealTimeHost, WakesOnTimeWhileItRunsAndLeavesTheThreadAsItFoundIt) {
  Scheduler s(1);
  OutsideWorld outside;
  ASSERT_EQ(::prctl(PR_SET_TIMERSLACK, 70'000UL), 0);
  int slack_in_run = -1;
  s.at(milliseconds(1), [&] { slack_in_run = ::prctl(PR_GET_TIMERSLACK); });
  RealTime(s, outside, 1000, steady).run([&] { return slack_in_run >= 0; });
  EXPECT_EQ(slack_in_run, 1);
  EXPECT_EQ(::prctl(PR_GET_TIMERSLACK), 70'000);
}

}  // namespace
}  // namespace sim
