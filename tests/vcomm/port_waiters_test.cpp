// The threads waiting on a port: a callback wakes the ones it concerns, and while someone waits
// the port is looked at now and then without waking anyone, until a look finds it gone.
#include "platform/vcomm/port_waiters.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>

namespace {

using vcomm::PortWaiters;
using vcomm::Waiting;

// Same order as the read, write, event entries of each case's woken array and of left.
constexpr std::array<Waiting, 3> kAll{Waiting::Read, Waiting::Write, Waiting::Event};

// The event waiter wakes on every one of the three codes, while the read and write waiters wake
// only on receive and transmit.
TEST(PortWaitersTest, EachCallbackWakesTheThreadsItConcerns) {
  struct Case {
    ULONG code;
    std::array<bool, 3> woken;  // read, write, event
  };
  for (const Case& c : {Case{CN_RECEIVE, {true, false, true}}, Case{CN_TRANSMIT, {false, true, true}},
                        Case{CN_EVENT, {false, false, true}}}) {
    // A fresh scheduler and waiter set per case keep one case's waits from leaking into the next;
    // the look function answers false, so the port is never gone.
    sim::Scheduler s(1);
    PortWaiters waiters([] { return false; });
    std::array<sim::VTime, 3> left{};
    for (std::size_t i = 0; i < kAll.size(); ++i) {
      s.spawn("waiter", [&, i] {
        PortWaiters::Turn turn(waiters, kAll[i]);
        // A waiter that is not woken leaves when its 1 s limit runs out, which is what the
        // expectation checks against.
        turn.block(sim::seconds(1));
        left[i] = s.now();
      });
    }
    // The notify at 10 ms stands in for the port driver's callback, with the code under test.
    s.at(sim::milliseconds(10), [&] { PortWaiters::notify(nullptr, waiters.reference(), c.code, 0); });
    s.run_until(sim::seconds(2));
    for (std::size_t i = 0; i < kAll.size(); ++i) {
      EXPECT_EQ(left[i], c.woken[i] ? sim::milliseconds(10) : sim::seconds(1)) << "code " << c.code << ", waiter " << i;
    }
  }
}

TEST(PortWaitersTest, LooksThatFindNothingWakeNobodyAndAPortThatWentWakesEveryWaiter) {
  sim::Scheduler s(1);
  bool gone = false;
  int looks = 0;
  // Counts the looks, and reports the port gone once the test sets gone.
  PortWaiters waiters([&] {
    ++looks;
    return gone;
  });
  int reader_wakes = 0;
  std::optional<sim::VTime> reader_left;
  std::optional<sim::VTime> writer_left;
  s.spawn("reader", [&] {
    PortWaiters::Turn turn(waiters, Waiting::Read);
    // Looping back into block after a wake means reader_wakes counts every wake; the expected 1
    // shows the periodic looks woke no one.
    while (!gone) {
      // No time limit: only a notify or a look that finds the port gone ends this wait.
      turn.block(std::nullopt);
      ++reader_wakes;
    }
    reader_left = s.now();
  });
  s.spawn("writer", [&] {
    PortWaiters::Turn turn(waiters, Waiting::Write);
    turn.block(sim::seconds(10));
    writer_left = s.now();
  });
  // The port goes at 2 s plus 30 ms, between looks, so both waiters leave at the next look, 2 s
  // plus kLookPeriod, not at the moment gone is set.
  s.at(sim::seconds(2) + sim::milliseconds(30), [&] { gone = true; });
  s.run_until(sim::seconds(3));

  EXPECT_EQ(reader_wakes, 1) << "woken only for the port that went";
  const sim::VTime first_look_after = sim::seconds(2) + PortWaiters::kLookPeriod;
  EXPECT_EQ(reader_left, first_look_after);
  EXPECT_EQ(writer_left, first_look_after);
  // 21 looks up to and including the one that found the port gone.
  EXPECT_EQ(looks, 21);
  // Once both waiters have left, no further look is scheduled.
  EXPECT_EQ(s.next_due(), std::nullopt) << "nobody waits: nothing more to look at";
}

}  // namespace
