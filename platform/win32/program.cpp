/*
 * Lets Win32 calls find the program that runs them, keeps each program's per-thread last error and
 * status, and ends a program by reporting leaks and giving back what it holds. One process-wide
 * map from simulated thread to a Binding (program and Win32 thread id) is the state everything
 * goes through. current() and current_thread_id() read that map, Attach adds an entry and later
 * restores it, and start_thread wraps its body in an Attach. end() does its work only once, and
 * the destructor calls it when nothing else did.
 */
#include "platform/win32/program.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/kernel/kernel.h"
#include "platform/win32/last_error.h"

namespace win32 {
namespace {

// Which program each simulated thread belongs to.  There is one machine per process at a time,
// so thread ids are unique here.
struct Binding {
  Program* program;
  DWORD thread_id;
};
std::unordered_map<sim::ThreadId, Binding>& thread_programs() {
  // A function-local static, so the map is built on first use, whatever order the static objects
  // are set up in.
  static std::unordered_map<sim::ThreadId, Binding> programs;
  return programs;
}

sim::ThreadId calling_thread() {
  // With no scheduler the key looked up is kNoThread, so current() aborts unless that id was
  // bound.
  return sim::Scheduler::exists() ? sim::Scheduler::current().current_thread() : sim::kNoThread;
}

constexpr sim::VTime kEndLimit = sim::seconds(60);

}  // namespace

Program::Program(std::string name, SystemServices services) : name_(std::move(name)), services_(services) {}

Program::~Program() {
  if (!ended_ && sim::Scheduler::exists()) {
    sim::Scheduler& scheduler = sim::Scheduler::current();
    if (scheduler.current_thread() != sim::kNoThread) {
      end();
    } else if (scheduler.irql() == sim::Irql::Passive) {
      // The thread is given until now + kEndLimit (60 virtual seconds) to finish. At any other
      // IRQL the destructor does not end the program.
      scheduler.run_thread("end of " + name_, [this] { end(); }, scheduler.now() + kEndLimit);
    }
  }
  // Drops every binding to this program, so a later lookup finds null and does not reach a
  // destroyed object.
  std::erase_if(thread_programs(), [this](const auto& entry) { return entry.second.program == this; });
}

Program& Program::current() {
  Program* program = of_thread(calling_thread());
  if (program == nullptr) {
    std::fprintf(stderr, "win32: a Win32 call from a thread that belongs to no program\n");
    std::abort();
  }
  return *program;
}

Program* Program::of_thread(sim::ThreadId thread) {
  auto it = thread_programs().find(thread);
  return it == thread_programs().end() ? nullptr : it->second.program;
}

DWORD Program::current_thread_id() {
  auto it = thread_programs().find(calling_thread());
  return it == thread_programs().end() ? 0 : it->second.thread_id;
}

sim::ThreadId Program::start_thread(std::string name, std::function<void()> body) {
  sim::Scheduler& scheduler = sim::Scheduler::current();
  return scheduler.spawn(std::move(name), [this, body = std::move(body)] {
    Attach attached(*this);
    body();
  });
}

Program::Attach::Attach(Program& program, DWORD thread_id) : thread_(sim::Scheduler::current().current_thread()) {
  auto& programs = thread_programs();
  auto it = programs.find(thread_);
  if (it != programs.end()) previous_.emplace(it->second.program, it->second.thread_id);
  // Keeps any earlier binding so that nested Attaches unwind in order. A thread_id of 0 falls back
  // to the simulated thread id cast to DWORD.
  programs[thread_] = Binding{&program, thread_id != 0 ? thread_id : static_cast<DWORD>(thread_)};
}

Program::Attach::~Attach() {
  if (previous_) {
    thread_programs()[thread_] = Binding{previous_->first, previous_->second};
  } else {
    thread_programs().erase(thread_);
  }
}

DWORD Program::last_error() const {
  // Errors are keyed by Win32 thread id, so threads that share one id also share the error. An
  // unbound thread uses id 0.
  auto it = last_errors_.find(current_thread_id());
  return it == last_errors_.end() ? ERROR_SUCCESS : it->second;
}

void Program::set_last_error(DWORD error) { last_errors_[current_thread_id()] = error; }

NTSTATUS Program::last_status() const {
  auto it = last_statuses_.find(current_thread_id());
  return it == last_statuses_.end() ? STATUS_SUCCESS : it->second;
}

void Program::set_last_status(NTSTATUS status) { last_statuses_[current_thread_id()] = status; }

void Program::report(kernel::Check check, std::string text) const {
  if (services_.kernel != nullptr) {
    services_.kernel->verifier().report(check, std::move(text));
    return;
  }
  std::fprintf(stderr, "verifier: %s: %s\n", kernel::check_name(check), text.c_str());
  std::abort();
}

void Program::end() {
  // exchange returns the old flag, so a second call returns here at once.
  if (std::exchange(ended_, true)) return;
  if (services_.kernel != nullptr) {
    // Leaks are reported only with a kernel, because report() without a kernel would abort the
    // process.
    for (const auto& [kind, count] : ledger_.holdings()) {
      report(kernel::Check::ProgramLeak, "program leak at exit of " + name_ + ": '" + kind + "' " + std::to_string(count));
    }
  }
  handles_.close_all();
  // Handles are closed before any part is released, and the parts are released in the order part()
  // first made them.
  for (ProgramPart* part : part_order_) part->release();
}

}  // namespace win32

DWORD GetLastError() { return win32::Program::current().last_error(); }
void SetLastError(DWORD dwErrCode) { win32::Program::current().set_last_error(dwErrCode); }
