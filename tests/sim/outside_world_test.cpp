/*
 * Tests for OutsideWorld, which watches file descriptors through poll and runs the handler of each
 * ready one. A watch is made with watch(), its events are changed with change(), where 0 pauses it
 * without removing it, and it is dropped with unwatch(). wait() takes a time-out (nullopt for no
 * limit, zero for a single look) and returns true when a handler ran, an interrupt came or a
 * signal cut the poll short. The constructor can take a poll function in place of the system's,
 * and activity() counts rounds that ran handlers of descriptors not watched as wall timers, plus
 * noted output.
 */
#include "platform/sim/outside_world.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "tests/sim/pipe.h"

namespace sim {
namespace {

using std::chrono::nanoseconds;
// A zero time-out makes wait look once and return at once.
constexpr nanoseconds kNoWait{0};

TEST(OutsideWorld, RunsTheHandlersOfReadyDescriptorsAndNoOthers) {
  OutsideWorld outside;
  Pipe pipe;
  std::string seen;
  OutsideWorld::WatchId reader = outside.watch(pipe.read_end.get(), POLLIN, [&](short revents) {
    EXPECT_EQ(revents, POLLIN);
    seen += pipe.take();
  });
  // The pipe is empty, so nothing is ready and wait reports false.
  EXPECT_FALSE(outside.wait(kNoWait));
  pipe.put('a');
  // The byte is already there, so even a wait without limit returns at once.
  EXPECT_TRUE(outside.wait(std::nullopt));
  EXPECT_EQ(seen, "a");

  // The write end of a pipe with room is writable at once, so this handler runs on the next wait,
  // while the emptied read end adds nothing.
  OutsideWorld::WatchId writer = outside.watch(pipe.write_end.get(), POLLOUT, [&](short revents) {
    EXPECT_EQ(revents, POLLOUT);
    seen += 'w';
  });
  EXPECT_TRUE(outside.wait(kNoWait));
  EXPECT_EQ(seen, "aw");

  outside.change(writer, 0);
  outside.change(reader, 0);
  pipe.put('b');
  EXPECT_FALSE(outside.wait(kNoWait));  // both ready, neither waited for
  outside.change(reader, POLLIN);
  EXPECT_TRUE(outside.wait(kNoWait));
  EXPECT_EQ(seen, "awb");
}

TEST(OutsideWorld, AHangUpReachesAnActiveWatchButNotAPausedOne) {
  OutsideWorld outside;
  Pipe pipe;
  short got = 0;
  // Watched with no events: paused from the start.
  OutsideWorld::WatchId id = outside.watch(pipe.read_end.get(), 0, [&](short revents) { got = revents; });
  pipe.write_end.reset();
  // The write end's closing is not reported to a paused watch, though poll reports POLLHUP
  // whatever events are asked.
  EXPECT_FALSE(outside.wait(kNoWait));
  EXPECT_EQ(got, 0);
  outside.change(id, POLLIN);
  EXPECT_TRUE(outside.wait(kNoWait));
  // POLLHUP comes with or without POLLIN in the result, so only that bit is checked.
  EXPECT_TRUE(got & POLLHUP);
}

TEST(OutsideWorld, AHandlerMayUnwatchItselfAndOthersOfTheSameRound) {
  OutsideWorld outside;
  Pipe first;
  Pipe second;
  first.put('1');
  second.put('2');
  std::string trace;
  OutsideWorld::WatchId other = 0;
  OutsideWorld::WatchId self = 0;
  // The label is captured by value in the handler that removes itself while it runs.
  self = outside.watch(first.read_end.get(), POLLIN, [&, label = std::string("first")](short) {
    outside.unwatch(other);
    outside.unwatch(self);
    trace += label;  // the handler's own state outlives its unwatch
  });
  other = outside.watch(second.read_end.get(), POLLIN, [&](short) { trace += "second"; });
  // The first watch's handler runs first and removes the second, whose pipe was ready in the same
  // round, so that handler never runs.
  EXPECT_TRUE(outside.wait(kNoWait));
  EXPECT_EQ(trace, "first");
  EXPECT_FALSE(outside.wait(kNoWait));  // both pipes still hold their byte: nothing watches them
}

TEST(OutsideWorld, BeforeHandlersRunsOnceAheadOfTheHandlersAndOnlyWhenOneRuns) {
  OutsideWorld outside;
  Pipe first;
  Pipe second;
  std::string trace;
  outside.watch(first.read_end.get(), POLLIN, [&](short) { trace += first.take(); });
  outside.watch(second.read_end.get(), POLLIN, [&](short) { trace += second.take(); });
  auto before = [&] { trace += '>'; };
  EXPECT_FALSE(outside.wait(kNoWait, before));
  // An interrupt ends the wait but runs no handler, so `before` is not called either.
  outside.interrupt();
  EXPECT_TRUE(outside.wait(kNoWait, before));
  EXPECT_EQ(trace, "");
  first.put('1');
  second.put('2');
  EXPECT_TRUE(outside.wait(kNoWait, before));
  // One call of `before`, then both handlers in the order they were watched.
  EXPECT_EQ(trace, ">12");
}

TEST(OutsideWorld, InterruptFromAnotherThreadEndsAWaitWithoutLimit) {
  OutsideWorld outside;
  // Whether the interrupt lands before or after wait starts, the wait ends, so an interrupt stays
  // pending until a wait uses it.
  std::thread other([&] { outside.interrupt(); });
  EXPECT_TRUE(outside.wait(std::nullopt));
  other.join();
  EXPECT_FALSE(outside.wait(kNoWait));  // the interrupt was used up

  errno = EDOM;  // as a signal handler may find it
  outside.interrupt();
  // interrupt leaves errno as it found it.
  EXPECT_EQ(errno, EDOM);
  EXPECT_TRUE(outside.wait(kNoWait));
}

TEST(OutsideWorld, ASignalEndsTheWaitAndAFailingPollThrows) {
  struct Case {
    int error;
    bool throws;
  };
  for (const Case& c : {Case{EINTR, false}, Case{ENOMEM, true}}) {
    // A poll that always fails with the case's errno.
    OutsideWorld outside([&](std::span<pollfd>, std::optional<nanoseconds>) {
      errno = c.error;
      return -1;
    });
    Pipe pipe;
    bool ran = false;
    outside.watch(pipe.read_end.get(), POLLIN, [&](short) { ran = true; });
    if (c.throws) {
      EXPECT_THROW(outside.wait(std::nullopt), std::system_error) << c.error;
    } else {
      EXPECT_TRUE(outside.wait(std::nullopt)) << c.error;
    }
    EXPECT_FALSE(ran);
  }
}

// Activity is what the real-time mode tells a used machine from a quiet one by: every handler run
// counts, a wall timer's does not, and the machine's own output counts when noted.
TEST(OutsideWorld, HandlersAndNotedOutputCountAsActivityWallTimersDoNot) {
  OutsideWorld outside;
  Pipe bytes;
  Pipe timer;
  int handled = 0;
  outside.watch(bytes.read_end.get(), POLLIN, [&](short) {
    bytes.take();
    ++handled;
  });
  // A wall timer's handler runs like any other but adds no activity.
  outside.watch_timer(timer.read_end.get(), [&](short) {
    timer.take();
    ++handled;
  });
  timer.put('t');
  EXPECT_TRUE(outside.wait(kNoWait));
  EXPECT_EQ(outside.activity(), 0u);
  bytes.put('b');
  timer.put('t');
  EXPECT_TRUE(outside.wait(kNoWait));
  // The byte's handler makes this round count once, though the timer's also ran.
  EXPECT_EQ(outside.activity(), 1u);
  outside.interrupt();
  EXPECT_TRUE(outside.wait(kNoWait));
  EXPECT_EQ(outside.activity(), 1u);
  outside.note_activity();
  EXPECT_EQ(outside.activity(), 2u);
  // Two timer runs and one byte handler.
  EXPECT_EQ(handled, 3);
}

TEST(OutsideWorld, RefusesWhatItCannotWatch) {
  OutsideWorld outside;
  EXPECT_THROW(outside.watch(-1, POLLIN, [](short) {}), std::invalid_argument);
  // 42 names no watch made here.
  EXPECT_THROW(outside.change(42, POLLIN), std::invalid_argument);
  Pipe pipe;
  OutsideWorld::WatchId id = outside.watch(pipe.read_end.get(), POLLIN, [](short) {});
  outside.unwatch(id);
  // A second unwatch of the same id is allowed, but change on it is refused.
  EXPECT_NO_THROW(outside.unwatch(id));
  EXPECT_THROW(outside.change(id, POLLIN), std::invalid_argument);
}

}  // namespace
}  // namespace sim
