// How long ReadFile and WriteFile may wait, from the application's COMMTIMEOUTS (milliseconds) and
// the number of bytes asked for, as Win32 defines it:
//   - ReadIntervalTimeout MAXDWORD with both read totals 0: return at once with what is there;
//   - ReadIntervalTimeout and ReadTotalTimeoutMultiplier MAXDWORD with a constant between 0 and
//     MAXDWORD: return as soon as a byte is there, waiting up to the constant for the first one;
//   - otherwise a total time-out of multiplier * bytes + constant when either is nonzero, and an
//     interval time-out between two bytes (counted from the first one) when the interval is
//     nonzero (MAXDWORD counts as none); with all of them 0 the call waits for every byte.
// Writes have only the total time-out.
#pragma once

#include <optional>

#include "platform/sim/time.h"
#include "platform/vcomm/vcomm.h"

namespace vcomm {

struct ReadLimits {
  bool at_once = false;        // return with what is there, without waiting
  bool first_byte = false;     // return as soon as at least one byte was read
  std::optional<sim::VTime> total;     // the call ends by then, read what it may
  std::optional<sim::VTime> interval;  // longest gap between bytes once one arrived
};

// Whether SetCommTimeouts takes the time-outs: all three read values MAXDWORD is refused.
bool timeouts_valid(const _COMMTIMEOUTS& timeouts);

ReadLimits read_limits(const _COMMTIMEOUTS& timeouts, ULONG count, sim::VTime start);
// When a write of `count` bytes started at `start` ends, read what it may; none to wait for all.
std::optional<sim::VTime> write_deadline(const _COMMTIMEOUTS& timeouts, ULONG count, sim::VTime start);

}  // namespace vcomm
