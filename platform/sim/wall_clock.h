// The host's clock, as the real-time mode reads it; tests hand in one they move themselves.
#pragma once

#include <chrono>

namespace sim {

class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual std::chrono::nanoseconds now() const = 0;
};

class SteadyWallClock final : public WallClock {
 public:
  std::chrono::nanoseconds now() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
  }
};

inline const SteadyWallClock steady{};

}  // namespace sim
