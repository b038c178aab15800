// The comm calls that wait: ReadFile, WriteFile and WaitCommEvent.
#include <algorithm>
#include <optional>

#include "platform/vcomm/comm_file.h"
#include "platform/vcomm/comm_timeouts.h"

namespace vcomm {
namespace {

// How often a waiting thread looks again without being woken: a write for room in the transmit
// queue, an event wait for the modem-line events that come with no callback.
constexpr sim::VTime kRoomCheck = sim::milliseconds(100);
constexpr sim::VTime kEventCheck = sim::milliseconds(50);

sim::VTime earliest(std::optional<sim::VTime> deadline, sim::VTime other) {
  return deadline ? std::min(*deadline, other) : other;
}

ULONG length_of(std::size_t size) { return static_cast<ULONG>(std::min<std::size_t>(size, MAXDWORD)); }

}  // namespace

bool CommFile::read(std::span<std::uint8_t> buffer, ULONG& count) {
  count = 0;
  if (!usable()) return false;
  if (waiters_.busy(Waiting::Read)) return fail(ERROR_BUSY);
  if (comm_error_stops_io()) return fail(ERROR_OPERATION_ABORTED);
  const ULONG wanted = length_of(buffer.size());
  if (wanted == 0) return true;

  PortWaiters::Turn turn(waiters_, Waiting::Read);
  read_aborted_ = false;
  sim::Scheduler& scheduler = sim::Scheduler::current();
  const ReadLimits limits = read_limits(timeouts_, wanted, scheduler.now());
  std::optional<sim::VTime> interval_end;
  for (;;) {
    ULONG got = 0;
    if (call(&_PortFunctions::pPortRead, buffer.data() + count, wanted - count, &got) == 0) return fail_from_port();
    count += got;
    // Woken by the receive callback as bytes arrive, this is when they came.
    if (got > 0 && limits.interval) interval_end = scheduler.now() + *limits.interval;
    if (count == wanted || limits.at_once || (limits.first_byte && count > 0)) return true;
    if (std::exchange(read_aborted_, false) || comm_error_stops_io()) return fail(ERROR_OPERATION_ABORTED);

    std::optional<sim::VTime> deadline = limits.total;
    if (interval_end) deadline = earliest(deadline, *interval_end);
    if (deadline && scheduler.now() >= *deadline) return true;
    turn.block(deadline);
    if (!usable()) return false;
  }
}

bool CommFile::write(std::span<const std::uint8_t> data, ULONG& count) {
  count = 0;
  if (!usable()) return false;
  if (waiters_.busy(Waiting::Write)) return fail(ERROR_BUSY);
  if (comm_error_stops_io()) return fail(ERROR_OPERATION_ABORTED);
  const ULONG wanted = length_of(data.size());
  if (wanted == 0) return true;

  PortWaiters::Turn turn(waiters_, Waiting::Write);
  write_aborted_ = false;
  sim::Scheduler& scheduler = sim::Scheduler::current();
  const std::optional<sim::VTime> deadline = write_deadline(timeouts_, wanted, scheduler.now());
  for (;;) {
    // Only what fits: more would be a transmit-queue-full error rather than a wait.
    const ULONG offered = std::min(transmit_room(), wanted - count);
    if (offered > 0) {
      ULONG queued = 0;
      // The port function takes a writable buffer but only copies from it.
      auto* bytes = const_cast<std::uint8_t*>(data.data() + count);
      if (call(&_PortFunctions::pPortWrite, bytes, offered, &queued) == 0) return fail_from_port();
      count += queued;
    }
    if (count == wanted) return true;
    if (std::exchange(write_aborted_, false) || comm_error_stops_io()) return fail(ERROR_OPERATION_ABORTED);
    if (deadline && scheduler.now() >= *deadline) return true;
    // The transmit callback comes when the queue has run empty.
    turn.block(earliest(deadline, scheduler.now() + kRoomCheck));
    if (!usable()) return false;
  }
}

bool CommFile::wait_event(ULONG& events) {
  events = 0;
  if (!usable()) return false;
  if (waiters_.busy(Waiting::Event)) return fail(ERROR_INVALID_PARAMETER);

  PortWaiters::Turn turn(waiters_, Waiting::Event);
  sim::Scheduler& scheduler = sim::Scheduler::current();
  for (;;) {
    if (std::exchange(release_pending_, false)) return true;
    if (mask_ == 0) return fail(ERROR_INVALID_PARAMETER);
    // The port hands out its whole event word and forgets the bits asked for.
    ULONG recorded = 0;
    call(&_PortFunctions::pPortGetEventMask, mask_ & kPortEvents, &recorded);
    events = recorded & mask_ & kPortEvents;
    if (events != 0) return true;
    turn.block(scheduler.now() + kEventCheck);
    if (!usable()) return false;
  }
}

}  // namespace vcomm
