// Virtual time tied to wall time at a speed (virtual seconds per wall second).
//
// The arithmetic is exact integer arithmetic on the speed as a fraction of 2^32: the wall time
// computed for a virtual deadline must really bring virtual time to it, or a loop that waits for
// the deadline would spin on a rounding error.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/sim/time.h"

namespace sim {

class Pace {
 public:
  static constexpr double kSlowest = 1e-6;
  static constexpr double kFastest = 1e6;

  // Throws std::invalid_argument unless kSlowest <= speed <= kFastest.
  explicit Pace(double speed);

  // From now on, wall time `wall` corresponds to virtual time `virtual_time`.
  void start(std::chrono::nanoseconds wall, VTime virtual_time);
  // The virtual time at wall time `wall`, rounded down so that it is never ahead of the wall.
  VTime virtual_at(std::chrono::nanoseconds wall) const;
  // The earliest wall time at which virtual_at() reaches `when`.
  std::chrono::nanoseconds wall_at(VTime when) const;

 private:
  std::int64_t scaled_speed_;  // speed * 2^32
  std::chrono::nanoseconds wall_start_{0};
  VTime virtual_start_ = 0;
};

}  // namespace sim
