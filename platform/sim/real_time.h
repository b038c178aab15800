// Real-time mode: the machine paced to the wall clock, with the outside world let in between
// simulated events.  Used by krlbay's bridges, never by tests of the simulated system.
//
// When nothing is due the process sleeps in poll(2) until the wall time of the next virtual event
// (without limit when nothing at all is due), so an idle machine costs no CPU.  When the machine
// falls behind the wall (CPU-bound, or a high speed) it runs flat out, yet looks at the outside
// world at least every kLongestBatch of wall time; virtual time never runs ahead of the wall.
// With an idle lag, an idle machine is let fall that far behind the wall before its due work runs:
// its timers run in batches and the process wakes a few times a second instead of at every tick.
// Idle is a machine that has nothing due soon (only housekeeping timers, such as a driver's tick),
// and one that is quiet: nothing came in from the outside world and nothing went out to it for
// kQuietAfter (OutsideWorld::activity), so that what its timers do changes nothing anyone sees
// (a device's status reports every 50 ms, say).  An outside event catches it up first, so that
// the event still arrives at the virtual time of its wall time; activity ends the quiet.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/sim/outside_world.h"
#include "platform/sim/pace.h"
#include "platform/sim/scheduler.h"
#include "platform/sim/wall_clock.h"

namespace sim {

class RealTime {
 public:
  static constexpr std::chrono::milliseconds kLongestBatch{5};
  // Work due sooner than this (wall time) means the machine is busy: it is never let lag.  Longer
  // than a character at 300 baud, shorter than a driver's 100 ms tick.
  static constexpr std::chrono::milliseconds kBusyHorizon{50};
  // No activity for this long makes the machine quiet.  Longer than the pauses of anyone at work
  // with the machine, short beside the seconds a port may sit unused.
  static constexpr std::chrono::seconds kQuietAfter{1};

  // `speed`: virtual seconds per wall second, between Pace::kSlowest and Pace::kFastest.  Throws
  // std::invalid_argument otherwise.
  RealTime(Scheduler& scheduler, OutsideWorld& outside, double speed, const WallClock& clock = steady);

  // Runs the machine paced to the wall clock until `stop()` holds; stop is checked after every
  // simulated step and every outside event or interrupt.  Virtual time is tied to the
  // wall anew at each call, so time spent outside run() does not count.
  void run(const std::function<bool()>& stop);
  double speed() const { return speed_; }
  // How far behind the wall an idle machine may fall (zero, the default: never).
  void set_idle_lag(std::chrono::nanoseconds lag) { idle_lag_ = lag; }

 private:
  void run_batch(const std::function<bool()>& stop);
  std::optional<std::chrono::nanoseconds> time_to_next_due();
  bool quiet(std::chrono::nanoseconds now);
  void catch_up_to_arrival();

  Scheduler& scheduler_;
  OutsideWorld& outside_;
  double speed_;
  const WallClock& clock_;
  Pace pace_;
  std::chrono::nanoseconds idle_lag_{0};
  bool lagging_ = false;  // the wait under way lets the machine lag
  std::uint64_t activity_seen_ = 0;
  std::chrono::nanoseconds last_activity_{0};  // wall time at which activity_seen_ changed
};

}  // namespace sim
