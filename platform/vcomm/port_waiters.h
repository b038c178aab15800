// The simulated threads that wait on an open port, and the port callbacks that wake them.
//
// A thread that reads, writes or waits for events blocks on the scheduler; the port driver's
// callbacks (CN_RECEIVE, CN_TRANSMIT, CN_EVENT) make it ready again.  The driver tells nobody
// when its adapter goes, so while a thread waits the port is looked at now and then at dispatch
// level, and the waiters are woken only when that finds something for them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/sim/scheduler.h"
#include "platform/vcomm/callback_reference.h"
#include "platform/vcomm/vcomm.h"

namespace vcomm {

enum class Waiting : std::uint8_t { Read, Write, Event };

class PortWaiters {
 public:
  // How often the port is looked at while a thread waits.
  static constexpr sim::VTime kLookPeriod = sim::milliseconds(100);

  // `look_again`: whether the waiters must look at the port although no callback came (its
  // adapter went, say).  Called at dispatch level.
  explicit PortWaiters(std::function<bool()> look_again);
  ~PortWaiters();
  PortWaiters(const PortWaiters&) = delete;
  PortWaiters& operator=(const PortWaiters&) = delete;

  // A PortNotifyProc.  CN_RECEIVE wakes the reader, CN_TRANSMIT the writer, and each of the three
  // codes the event waiter (received data, an empty transmit queue and the modem lines are all
  // events).
  static void notify(_PORTDATA* port, ULONG reference, ULONG code, ULONG events);
  ULONG reference() const { return reference_.number(); }

  // The calling simulated thread is the one waiting for `what` while its turn lasts.
  class Turn {
   public:
    Turn(PortWaiters& waiters, Waiting what);
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    // Blocks until a wake for this turn or the deadline (nullopt: none); a wake that came since
    // the last block makes it return at once.
    void block(std::optional<sim::VTime> deadline);

   private:
    PortWaiters& waiters_;
    Waiting what_;
  };
  // Whether a thread waits for `what` now (one at a time).
  bool busy(Waiting what) const { return slot(what) != sim::kNoThread; }
  bool anyone() const { return busy(Waiting::Read) || busy(Waiting::Write) || busy(Waiting::Event); }
  // Makes the thread waiting for `what`, if any, ready.  Callable from simulated threads,
  // dispatch-level work and the host thread between runs.
  void wake(Waiting what);
  void wake_all();

 private:
  sim::ThreadId& slot(Waiting what) { return threads_[static_cast<std::size_t>(what)]; }
  sim::ThreadId slot(Waiting what) const { return threads_[static_cast<std::size_t>(what)]; }
  void keep_looking();
  void look();

  std::function<bool()> look_again_;
  std::array<sim::ThreadId, 3> threads_{};
  std::optional<sim::WorkId> look_;  // the next look, while someone waits
  // Last, so that callbacks find it only once the rest is there, and no longer as it goes.
  CallbackReference<PortWaiters> reference_{*this};
};

}  // namespace vcomm
