#include "platform/vcomm/port_waiters.h"

#include <map>
#include <mutex>
#include <stdexcept>

namespace vcomm {
namespace {

// Waiters by reference number.  Numbers are never reused, so a port that still calls back after
// its file was closed finds nobody.
struct Registered {
  std::mutex mutex;
  std::map<ULONG, PortWaiters*> by_reference;
  ULONG next_reference = 1;
};

Registered& registered() {
  static Registered all;
  return all;
}

}  // namespace

PortWaiters::PortWaiters() {
  Registered& all = registered();
  std::lock_guard lock(all.mutex);
  reference_ = all.next_reference++;
  all.by_reference.emplace(reference_, this);
}

PortWaiters::~PortWaiters() {
  Registered& all = registered();
  std::lock_guard lock(all.mutex);
  all.by_reference.erase(reference_);
}

void PortWaiters::notify(_PORTDATA* /*port*/, ULONG reference, ULONG code, ULONG /*events*/) {
  PortWaiters* waiters = nullptr;
  {
    Registered& all = registered();
    std::lock_guard lock(all.mutex);
    auto it = all.by_reference.find(reference);
    if (it == all.by_reference.end()) return;
    waiters = it->second;
  }
  if (code == CN_RECEIVE) waiters->wake(Waiting::Read);
  if (code == CN_TRANSMIT) waiters->wake(Waiting::Write);
  waiters->wake(Waiting::Event);
}

PortWaiters::Turn::Turn(PortWaiters& waiters, Waiting what) : waiters_(waiters), what_(what) {
  if (waiters_.busy(what_)) throw std::logic_error("a second thread waits on the port for the same thing");
  waiters_.slot(what_) = sim::Scheduler::current().current_thread();
}

PortWaiters::Turn::~Turn() { waiters_.slot(what_) = sim::kNoThread; }

void PortWaiters::Turn::block(sim::VTime deadline) { sim::Scheduler::current().block(deadline); }

void PortWaiters::wake(Waiting what) {
  if (busy(what)) sim::Scheduler::current().wake(slot(what));
}

void PortWaiters::wake_all() {
  for (const Waiting what : {Waiting::Read, Waiting::Write, Waiting::Event}) wake(what);
}

}  // namespace vcomm
