/*
 * Maps wall nanoseconds to virtual ticks of 100 ns and back, from the pair set by start(). The
 * speed is held as an integer with 32 fraction bits, products are taken in 128 bits, and results
 * are clamped at kFarthest, so neither direction overflows.
 */
#include "platform/sim/pace.h"

#include <cmath>
#include <stdexcept>

namespace sim {
namespace {

__extension__ using Wide = unsigned __int128;

constexpr std::int64_t kScale = std::int64_t{1} << 32;
constexpr std::int64_t kNanosecondsPerTick = 100;
// Far enough for any run (14,000 years either way) and small enough that adding a start time
// cannot overflow.
constexpr Wide kFarthest = Wide{1} << 62;

// Clamps a 128-bit result to kFarthest before it is narrowed to 64 bits.
std::int64_t saturated(Wide value) { return static_cast<std::int64_t>(value < kFarthest ? value : kFarthest); }

}  // namespace

Pace::Pace(double speed) {
  if (!(speed >= kSlowest && speed <= kFastest))  // also refuses NaN
    throw std::invalid_argument("the speed must be between 1e-6 and 1e6 virtual seconds per wall second");
  // At speed 1.0 this is 2^32; even the fastest speed leaves it far inside 64 bits.
  scaled_speed_ = std::llround(speed * static_cast<double>(kScale));
}

void Pace::start(std::chrono::nanoseconds wall, VTime virtual_time) {
  wall_start_ = wall;
  virtual_start_ = virtual_time;
}

VTime Pace::virtual_at(std::chrono::nanoseconds wall) const {
  const std::int64_t elapsed = (wall - wall_start_).count();
  if (elapsed <= 0) return virtual_start_;
  // Rounds down: at speed 1.0, 1000 ns gives 1000 * 2^32 / (100 * 2^32) = 10 ticks.
  const Wide ticks = Wide(elapsed) * Wide(scaled_speed_) / Wide(kNanosecondsPerTick * kScale);
  return virtual_start_ + saturated(ticks);
}

std::chrono::nanoseconds Pace::wall_at(VTime when) const {
  const VTime ahead = when - virtual_start_;
  if (ahead <= 0) return wall_start_;
  const Wide scaled = Wide(ahead) * Wide(kNanosecondsPerTick * kScale);
  // Ceiling division, so virtual_at() of the result reaches `when`: 10 ticks at speed 1.0 give
  // exactly 1000 ns.
  const Wide elapsed = (scaled + Wide(scaled_speed_) - 1) / Wide(scaled_speed_);  // rounded up
  return wall_start_ + std::chrono::nanoseconds(saturated(elapsed));
}

}  // namespace sim
