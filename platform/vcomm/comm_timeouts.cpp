#include "platform/vcomm/comm_timeouts.h"

#include <cstdint>
#include <limits>

#include "platform/vcomm/win32_comm.h"

namespace vcomm {
namespace {

// start + multiplier * count + constant milliseconds; none when no total is set, and none when
// the sum lies beyond what the clock can hold (such a wait never ends in practice).
std::optional<sim::VTime> total_deadline(ULONG multiplier, ULONG constant, ULONG count, sim::VTime start) {
  if (multiplier == 0 && constant == 0) return std::nullopt;
  const std::uint64_t product = static_cast<std::uint64_t>(multiplier) * count;
  const std::uint64_t milliseconds = product + constant;  // below 2^64: both factors are 32-bit
  const sim::VTime left = std::numeric_limits<sim::VTime>::max() - start;
  const auto room = static_cast<std::uint64_t>(left / sim::kTicksPerMillisecond);
  if (milliseconds > room) return std::nullopt;
  return start + sim::milliseconds(static_cast<std::int64_t>(milliseconds));
}

}  // namespace

bool timeouts_valid(const _COMMTIMEOUTS& t) {
  return !(t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
           t.ReadTotalTimeoutConstant == MAXDWORD);
}

ReadLimits read_limits(const _COMMTIMEOUTS& t, ULONG count, sim::VTime start) {
  ReadLimits limits;
  if (t.ReadIntervalTimeout == MAXDWORD) {
    if (t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0) {
      limits.at_once = true;
      return limits;
    }
    if (t.ReadTotalTimeoutMultiplier == MAXDWORD && t.ReadTotalTimeoutConstant != 0) {
      limits.first_byte = true;
      limits.total = total_deadline(0, t.ReadTotalTimeoutConstant, count, start);
      return limits;
    }
  } else if (t.ReadIntervalTimeout != 0) {
    limits.interval = sim::milliseconds(t.ReadIntervalTimeout);
  }
  limits.total = total_deadline(t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant, count, start);
  return limits;
}

std::optional<sim::VTime> write_deadline(const _COMMTIMEOUTS& t, ULONG count, sim::VTime start) {
  return total_deadline(t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant, count, start);
}

}  // namespace vcomm
