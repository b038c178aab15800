/*
 * Runs simulated threads as fibers on one host thread, resuming one at a time, with a ready queue
 * and a time-ordered heap of dispatch-level work and wait deadlines. step() is the single unit of
 * progress that run_until, run_while_not and run_thread repeat. Entries made stale by cancel, wake
 * or a newer wait stay in the heap and are dropped lazily when they reach the top. A simulated
 * thread gives control back only by blocking, sleeping, finishing or being preempted in
 * interrupt_window, which flips a coin from the seeded generator.
 */
#include "platform/sim/scheduler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <queue>
#include <utility>
#include <vector>

#include "platform/sim/fiber.h"
#include "platform/sim/splitmix.h"
#include "platform/sim/work_table.h"

namespace sim {
namespace {

// The one live Scheduler: set by the constructor, cleared by the destructor, and current() aborts
// while it is null.
Scheduler* g_current = nullptr;

// Aborts instead of throwing: fiber bodies must not throw, and body_of turns stray exceptions into
// this.
[[noreturn]] void fatal(const std::string& what) {
  std::fprintf(stderr, "sim: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

enum class State { Ready, Running, Blocked, Sleeping, Finished };

struct SimThread {
  ThreadId id = kNoThread;
  std::string name;
  std::function<void()> body;
  std::unique_ptr<Fiber> fiber;
  State state = State::Ready;
  // A wake() that arrived while the thread was not blocked; the next block() consumes it and
  // returns true without yielding.
  bool wake_pending = false;
  // Whether the last wait was ended by wake() rather than by its deadline; block() returns it.
  bool woken = false;
  // Set by end_threads; the next yield or wait throws ThreadKilled to unwind the body.
  bool killed = false;
  bool timed_wait = false;  // blocked with a deadline
  // Bumped whenever a wait starts or ends, so that a stale deadline entry is recognised.
  std::uint64_t wait_generation = 0;
  // Each thread's own IRQL and interrupt flag; the host keeps a separate pair for code run outside
  // any thread.
  Irql irql = Irql::Passive;
  bool interrupts = true;
};

struct Timed {
  enum class Kind : std::uint8_t { Work, Deadline };
  VTime when;
  std::uint64_t seq;  // entries due at the same time go in the order they were made
  Kind kind;
  ThreadId thread;
  std::uint64_t key;  // the work's id, or the thread's wait generation
};

// priority_queue puts the greatest on top, so this inverted order puts the earliest first: (5, seq
// 3) before (5, seq 7) before (6, seq 1).
struct Later {
  bool operator()(const Timed& a, const Timed& b) const {
    return a.when != b.when ? a.when > b.when : a.seq > b.seq;
  }
};

}  // namespace

struct Scheduler::Impl {
  explicit Impl(std::uint64_t s) : seed(s), rng(s) {}

  std::uint64_t seed;
  SplitMix64 rng;
  VTime now = 0;
  std::uint64_t next_seq = 1;
  std::priority_queue<Timed, std::vector<Timed>, Later> timed;
  WorkTable work;
  std::deque<ThreadId> ready;
  std::vector<std::unique_ptr<SimThread>> threads;
  ThreadId running = kNoThread;
  Irql host_irql = Irql::Passive;
  bool host_interrupts = true;
  bool in_work = false;

  // The host drives the machine only from outside simulated code.
  void require_host(const char* what) const {
    if (running != kNoThread) fatal(std::string(what) + " called from a simulated thread");
    if (in_work) fatal(std::string(what) + " called from dispatch-level work");
  }

  SimThread* thread(ThreadId id) const {
    // Ids are 1-based positions in `threads`, so id 3 is threads[2]; threads are never removed.
    if (id == kNoThread || id > threads.size()) return nullptr;
    return threads[id - 1].get();
  }
  SimThread* running_thread() const { return thread(running); }

  // A deadline is stale once its thread stopped waiting or began a newer wait: blocked at
  // generation 4 and then woken, the generation becomes 5 and the entry keyed 4 is ignored.
  bool stale(const Timed& t) const {
    if (t.kind == Timed::Kind::Work) return !work.pending(t.key);
    const SimThread* th = thread(t.thread);
    return th == nullptr || (th->state != State::Blocked && th->state != State::Sleeping) ||
           th->wait_generation != t.key;
  }
  void drop_stale() {
    while (!timed.empty() && stale(timed.top())) timed.pop();
  }
  bool work_due() {
    drop_stale();
    // True only when the earliest live entry is work already due; a due deadline on top hides it.
    return !timed.empty() && timed.top().when <= now && timed.top().kind == Timed::Kind::Work;
  }

  // Simulated-thread side: goes back to the host and waits to be resumed.
  void yield(SimThread& t) {
    Fiber::suspend();
    // The host resumed this thread; if end_threads killed it meanwhile, unwinding starts here.
    if (t.killed) throw ThreadKilled{};
  }

  // Host side: lets `t` run until it yields back.
  void resume(SimThread& t) {
    running = t.id;
    t.state = State::Running;
    t.fiber->resume();
    running = kNoThread;
    // A finished fiber cannot be resumed again; its stack and captured state are released at once.
    if (t.state == State::Finished) {
      t.fiber.reset();
      t.body = nullptr;
    }
  }

  void run_work(std::function<void()>& fn) {
    // Puts the host back at passive level with interrupts on, even when `fn` throws.
    struct Restore {
      Impl& impl;
      ~Restore() {
        impl.in_work = false;
        impl.host_irql = Irql::Passive;
        impl.host_interrupts = true;
      }
    } restore{*this};
    host_irql = Irql::Dispatch;
    in_work = true;
    fn();
    // Work must leave the IRQL and interrupt state as it found them.
    if (!host_interrupts) fatal("dispatch-level work returned with interrupts disabled");
    if (host_irql != Irql::Dispatch)
      fatal("dispatch-level work returned at IRQL " + std::to_string(static_cast<int>(host_irql)));
  }

  // One unit of progress, never moving time past `limit`; false when nothing can run by then.
  bool step(VTime limit) {
    // Priority: due work, then expired deadlines (which only make their thread ready and loop),
    // then the front ready thread, then a jump of `now` to the next entry.
    for (;;) {
      drop_stale();
      if (!timed.empty() && timed.top().when <= now) {
        Timed t = timed.top();
        timed.pop();
        if (t.kind == Timed::Kind::Work) {
          std::function<void()> fn = work.take(t.key);
          run_work(fn);
          return true;
        }
        SimThread& th = *thread(t.thread);
        th.state = State::Ready;
        // woken = false makes the interrupted block() report a timeout.
        th.woken = false;
        ++th.wait_generation;
        ready.push_back(th.id);
        continue;
      }
      if (!ready.empty()) {
        ThreadId id = ready.front();
        ready.pop_front();
        resume(*thread(id));
        return true;
      }
      // Time jumps only to the earliest entry: with now 10 and the top at 25, limit 30 sets now to
      // 25 and loops; with the top at 40, step returns false and now stays 10.
      if (!timed.empty() && timed.top().when <= limit) {
        now = timed.top().when;
        continue;
      }
      return false;
    }
  }

  // Waits are allowed only in passive-level threads with interrupts on; a killed thread throws at
  // once instead of waiting.
  SimThread& require_waitable(const char* what) {
    SimThread* t = running_thread();
    if (t == nullptr) fatal(std::string(what) + " called outside a simulated thread");
    if (t->irql >= Irql::Dispatch)
      fatal(std::string(what) + " called at IRQL " + std::to_string(static_cast<int>(t->irql)) +
            " in thread '" + t->name + "'; only passive-level code may wait");
    if (!t->interrupts) fatal(std::string(what) + " called with interrupts disabled in thread '" + t->name + "'");
    if (t->killed) throw ThreadKilled{};
    return *t;
  }

  void push_deadline(SimThread& t, VTime when) {
    timed.push(Timed{when, next_seq++, Timed::Kind::Deadline, t.id, t.wait_generation});
  }

  void body_of(SimThread* t) {
    // A thread killed before its first resume skips its body; ThreadKilled is the normal way out,
    // and Finished is set last so resume() sees it when the fiber returns.
    if (!t->killed) {
      try {
        t->body();
      } catch (const ThreadKilled&) {
      } catch (const std::exception& e) {
        fatal("uncaught exception in simulated thread '" + t->name + "': " + e.what());
      } catch (...) {
        fatal("uncaught exception in simulated thread '" + t->name + "'");
      }
    }
    t->state = State::Finished;
  }
};

Scheduler::Scheduler(std::uint64_t seed) : impl_(std::make_unique<Impl>(seed)) {
  // At most one Scheduler at a time, since current() and the free functions resolve through
  // g_current.
  if (g_current != nullptr) fatal("a second Scheduler was created while one exists");
  g_current = this;
}

Scheduler::~Scheduler() {
  if (impl_->running != kNoThread) fatal("Scheduler destroyed from inside a simulated thread");
  // Kills and unwinds every thread before the fibers and their stacks are destroyed.
  end_threads();
  g_current = nullptr;
}

void Scheduler::end_threads() {
  impl_->require_host("end_threads");
  for (auto& t : impl_->threads) {
    t->killed = true;
    while (t->state != State::Finished) impl_->resume(*t);
  }
}

Scheduler& Scheduler::current() {
  if (g_current == nullptr) fatal("no Scheduler exists");
  return *g_current;
}
bool Scheduler::exists() { return g_current != nullptr; }

VTime Scheduler::now() const { return impl_->now; }
std::uint64_t Scheduler::seed() const { return impl_->seed; }

WorkId Scheduler::at(VTime when, std::function<void()> work) {
  const WorkId id = impl_->work.add(std::move(work));
  // A time already past is clamped to now so time never runs backwards; seq keeps same-time work
  // in the order it was added.
  impl_->timed.push(Timed{when < impl_->now ? impl_->now : when, impl_->next_seq++, Timed::Kind::Work, kNoThread, id});
  return id;
}

bool Scheduler::cancel(WorkId id) { return impl_->work.cancel(id); }
bool Scheduler::pending(WorkId id) const { return impl_->work.pending(id); }

ThreadId Scheduler::spawn(std::string name, std::function<void()> body) {
  auto t = std::make_unique<SimThread>();
  // id = position + 1, matching thread(); the unique_ptr keeps `raw` valid as the vector grows.
  t->id = static_cast<ThreadId>(impl_->threads.size() + 1);
  t->name = std::move(name);
  t->body = std::move(body);
  SimThread* raw = t.get();
  impl_->threads.push_back(std::move(t));
  raw->fiber = std::make_unique<Fiber>([impl = impl_.get(), raw] { impl->body_of(raw); });
  impl_->ready.push_back(raw->id);
  return raw->id;
}

bool Scheduler::finished(ThreadId id) const {
  const SimThread* t = impl_->thread(id);
  return t == nullptr || t->state == State::Finished;
}

ThreadId Scheduler::current_thread() const { return impl_->running; }

std::string_view Scheduler::thread_name(ThreadId id) const {
  const SimThread* t = impl_->thread(id);
  return t == nullptr ? std::string_view{} : std::string_view{t->name};
}

bool Scheduler::block(std::optional<VTime> deadline) {
  SimThread& t = impl_->require_waitable("block");
  if (t.wake_pending) {
    t.wake_pending = false;
    return true;
  }
  // A deadline already reached ends the wait at once, reporting a timeout.
  if (deadline && *deadline <= impl_->now) return false;
  t.state = State::Blocked;
  t.woken = false;
  t.timed_wait = deadline.has_value();
  // Invalidates deadline entries left by earlier waits.
  ++t.wait_generation;
  if (deadline) impl_->push_deadline(t, *deadline);
  impl_->yield(t);
  return t.woken;
}

void Scheduler::wake(ThreadId id) {
  SimThread* t = impl_->thread(id);
  if (t == nullptr || t->state == State::Finished) return;
  // Only a Blocked thread is woken now; a sleeping, ready or running one keeps the wake pending
  // for its next block(), so a sleep is never cut short.
  if (t->state == State::Blocked) {
    t->state = State::Ready;
    t->woken = true;
    ++t->wait_generation;
    impl_->ready.push_back(id);
  } else {
    t->wake_pending = true;
  }
}

void Scheduler::sleep_until(VTime when) {
  SimThread& t = impl_->require_waitable("sleep");
  // A pending wake is neither consumed nor honoured by a sleep.
  if (when <= impl_->now) return;
  t.state = State::Sleeping;
  ++t.wait_generation;
  impl_->push_deadline(t, when);
  impl_->yield(t);
}

Irql Scheduler::irql() const {
  const SimThread* t = impl_->running_thread();
  return t != nullptr ? t->irql : impl_->host_irql;
}

Irql Scheduler::set_irql(Irql level) {
  SimThread* t = impl_->running_thread();
  // With no simulated thread running (host code or dispatch-level work) the host's slot is used.
  Irql& slot = t != nullptr ? t->irql : impl_->host_irql;
  return std::exchange(slot, level);
}

bool Scheduler::interrupts_enabled() const {
  const SimThread* t = impl_->running_thread();
  return t != nullptr ? t->interrupts : impl_->host_interrupts;
}

bool Scheduler::disable_interrupts() {
  SimThread* t = impl_->running_thread();
  return std::exchange(t != nullptr ? t->interrupts : impl_->host_interrupts, false);
}

void Scheduler::restore_interrupts(bool were_enabled) {
  SimThread* t = impl_->running_thread();
  (t != nullptr ? t->interrupts : impl_->host_interrupts) = were_enabled;
}

void Scheduler::interrupt_window() {
  SimThread* t = impl_->running_thread();
  if (t == nullptr || t->killed || t->irql >= Irql::Dispatch || !t->interrupts) return;
  // Preemption happens only when work is due and the seeded coin says so, so a given seed repeats
  // the same interleaving. The thread goes to the front of the ready queue: step runs the due work
  // first, then resumes it.
  if (!impl_->work_due() || !impl_->rng.coin()) return;
  t->state = State::Ready;
  impl_->ready.push_front(t->id);
  impl_->yield(*t);
}

void Scheduler::run_until(VTime until) {
  impl_->require_host("run_until");
  while (impl_->step(until)) {
  }
  // Time reaches `until` even when nothing was due by then.
  if (impl_->now < until) impl_->now = until;
}

bool Scheduler::run_while_not(const std::function<bool()>& done, VTime limit) {
  impl_->require_host("run_while_not");
  while (!done()) {
    if (!impl_->step(limit)) {
      // Nothing left to run by `limit`: time moves to it and `done` is asked once more.
      if (impl_->now < limit) impl_->now = limit;
      return done();
    }
  }
  return true;
}

bool Scheduler::run_thread(std::string name, std::function<void()> body, VTime limit) {
  ThreadId id = spawn(std::move(name), std::move(body));
  return run_while_not([this, id] { return finished(id); }, limit);
}

std::optional<VTime> Scheduler::next_due() {
  impl_->require_host("next_due");
  // A ready thread means something can run right now.
  if (!impl_->ready.empty()) return impl_->now;
  impl_->drop_stale();
  if (impl_->timed.empty()) return std::nullopt;
  return impl_->timed.top().when;
}

// Idle means nothing ready, no work pending, and no thread whose wait ends with time; a thread
// blocked without a deadline waits only for a wake().
bool Scheduler::idle() const {
  if (!impl_->ready.empty() || !impl_->work.empty()) return false;
  return std::none_of(impl_->threads.begin(), impl_->threads.end(), [](const auto& t) {
    return t->state == State::Sleeping || (t->state == State::Blocked && t->timed_wait);
  });
}

}  // namespace sim
