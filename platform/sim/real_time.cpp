#include "platform/sim/real_time.h"

#include <sys/prctl.h>

#include <algorithm>

namespace sim {
namespace {

// The kernel lets a sleep run over by up to the thread's timer slack (50 us unless set), to wake
// sleepers together; a run paced to the wall wants its wakes on time.  The slack is the thread's
// own and comes back when the run ends.
class PreciseWakes {
 public:
  PreciseWakes() : saved_(::prctl(PR_GET_TIMERSLACK)) {
    if (saved_ > 0) ::prctl(PR_SET_TIMERSLACK, 1UL);
  }
  ~PreciseWakes() {
    if (saved_ > 0) ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(saved_));
  }
  PreciseWakes(const PreciseWakes&) = delete;
  PreciseWakes& operator=(const PreciseWakes&) = delete;

 private:
  int saved_;
};

}  // namespace

RealTime::RealTime(Scheduler& scheduler, OutsideWorld& outside, double speed, const WallClock& clock)
    : scheduler_(scheduler), outside_(outside), speed_(speed), clock_(clock), pace_(speed) {}

void RealTime::run(const std::function<bool()>& stop) {
  const PreciseWakes precise;
  pace_.start(clock_.now(), scheduler_.now());
  activity_seen_ = outside_.activity();
  last_activity_ = clock_.now();
  while (!stop()) {
    run_batch(stop);
    if (stop()) return;
    outside_.wait(time_to_next_due(), [this] { catch_up_to_arrival(); });
  }
}

// Runs what is due by the wall's virtual time, for at most kLongestBatch of wall time or until
// `stop()` holds.  When all of it ran, virtual time stands at the wall's.
void RealTime::run_batch(const std::function<bool()>& stop) {
  const std::chrono::nanoseconds started = clock_.now();
  const std::chrono::nanoseconds batch_end = started + kLongestBatch;
  scheduler_.run_while_not([&] { return stop() || clock_.now() >= batch_end; }, pace_.virtual_at(started));
}

// Zero while the machine is behind, so that the outside is only looked at.
std::optional<std::chrono::nanoseconds> RealTime::time_to_next_due() {
  const std::optional<VTime> due = scheduler_.next_due();
  lagging_ = false;
  if (!due) return std::nullopt;
  const std::chrono::nanoseconds now = clock_.now();
  const bool quiet_now = quiet(now);
  const std::chrono::nanoseconds wait = std::max(pace_.wall_at(*due) - now, std::chrono::nanoseconds::zero());
  // Work due already means a busy machine, however quiet.
  lagging_ = idle_lag_ > std::chrono::nanoseconds::zero() &&
             (wait >= kBusyHorizon || (quiet_now && wait > std::chrono::nanoseconds::zero()));
  return lagging_ ? wait + idle_lag_ : wait;
}

bool RealTime::quiet(std::chrono::nanoseconds now) {
  if (outside_.activity() != activity_seen_) {
    activity_seen_ = outside_.activity();
    last_activity_ = now;
  }
  return now - last_activity_ >= kQuietAfter;
}

// An outside event arrives at the virtual time of the wall time it arrived at, so that the work
// its handler adds runs when it should.  A machine still busy with earlier work is behind the wall
// anyway: there the event arrives at the machine's present.  A machine let lag while idle has only
// a few timers due: they run first, for at most kLongestBatch (one that cannot catch up so soon is
// busy, and the event arrives at its present).
void RealTime::catch_up_to_arrival() {
  const std::chrono::nanoseconds started = clock_.now();
  const VTime arrival = pace_.virtual_at(started);
  const std::optional<VTime> due = scheduler_.next_due();
  if (!due || *due > arrival || lagging_) {
    scheduler_.run_while_not([&] { return clock_.now() >= started + kLongestBatch; }, arrival);
  }
  lagging_ = false;
}

}  // namespace sim
