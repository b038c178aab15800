/*
 * Tracks one simulated thread per kind of wait and wakes it from port callbacks. A Turn claims a
 * slot for its lifetime and schedules a look before blocking. Each look calls look_again_, wakes
 * every waiter when it says so, and reschedules itself until no slot is taken.
 */
#include "platform/vcomm/port_waiters.h"

#include <stdexcept>
#include <utility>

namespace vcomm {

PortWaiters::PortWaiters(std::function<bool()> look_again) : look_again_(std::move(look_again)) {}

PortWaiters::~PortWaiters() {
  // A pending look captures this, so it is cancelled here, but only while a scheduler still
  // exists.
  if (look_ && sim::Scheduler::exists()) sim::Scheduler::current().cancel(*look_);
}

void PortWaiters::notify(_PORTDATA* /*port*/, ULONG reference, ULONG code, ULONG /*events*/) {
  CallbackReference<PortWaiters>::with(reference, [code](PortWaiters& waiters) {
    if (code == CN_RECEIVE) waiters.wake(Waiting::Read);
    if (code == CN_TRANSMIT) waiters.wake(Waiting::Write);
    waiters.wake(Waiting::Event);
  });
}

PortWaiters::Turn::Turn(PortWaiters& waiters, Waiting what) : waiters_(waiters), what_(what) {
  if (waiters_.busy(what_)) throw std::logic_error("a second thread waits on the port for the same thing");
  waiters_.slot(what_) = sim::Scheduler::current().current_thread();
}

PortWaiters::Turn::~Turn() { waiters_.slot(what_) = sim::kNoThread; }

void PortWaiters::Turn::block(std::optional<sim::VTime> deadline) {
  // Scheduled before blocking, so a port whose adapter went can still wake this thread within
  // about kLookPeriod.
  waiters_.keep_looking();
  sim::Scheduler::current().block(deadline);
}

void PortWaiters::wake(Waiting what) {
  if (busy(what)) sim::Scheduler::current().wake(slot(what));
}

void PortWaiters::wake_all() {
  for (const Waiting what : {Waiting::Read, Waiting::Write, Waiting::Event}) wake(what);
}

void PortWaiters::keep_looking() {
  // At most one look is pending; later calls leave it as it is.
  if (look_) return;
  sim::Scheduler& scheduler = sim::Scheduler::current();
  look_ = scheduler.at(scheduler.now() + kLookPeriod, [this] { look(); });
}

// The threads sleep on while there is nothing for them: a look costs no thread a wake.
void PortWaiters::look() {
  // Cleared first, so that keep_looking below can schedule the next look.
  look_.reset();
  if (!anyone()) return;
  if (look_again_()) wake_all();
  keep_looking();
}

}  // namespace vcomm
