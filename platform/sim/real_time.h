// Real-time mode: the machine paced to the wall clock, with the outside world let in between
// simulated events.  Used by krlbay's bridges, never by tests of the simulated system.
//
// When nothing is due the process sleeps in poll(2) until the wall time of the next virtual event
// (without limit when nothing at all is due), so an idle machine costs no CPU.  When the machine
// falls behind the wall (CPU-bound, or a high speed) it runs flat out, yet looks at the outside
// world at least every kLongestBatch of wall time; virtual time never runs ahead of the wall.
#pragma once

#include <chrono>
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

  // `speed`: virtual seconds per wall second, between Pace::kSlowest and Pace::kFastest.  Throws
  // std::invalid_argument otherwise.
  RealTime(Scheduler& scheduler, OutsideWorld& outside, double speed, const WallClock& clock = steady);

  // Runs the machine paced to the wall clock until `stop()` holds; stop is checked after every
  // simulated step and every outside event or interrupt.  Virtual time is tied to the
  // wall anew at each call, so time spent outside run() does not count.
  void run(const std::function<bool()>& stop);
  double speed() const { return speed_; }

 private:
  void run_batch(const std::function<bool()>& stop);
  std::optional<std::chrono::nanoseconds> time_to_next_due();
  void catch_up_to_arrival();

  Scheduler& scheduler_;
  OutsideWorld& outside_;
  double speed_;
  const WallClock& clock_;
  Pace pace_;
};

}  // namespace sim
