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
std::unordered_map<sim::ThreadId, Program*>& thread_programs() {
  static std::unordered_map<sim::ThreadId, Program*> programs;
  return programs;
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
      scheduler.run_thread("end of " + name_, [this] { end(); }, scheduler.now() + kEndLimit);
    }
  }
  std::erase_if(thread_programs(), [this](const auto& entry) { return entry.second == this; });
}

Program& Program::current() {
  const sim::ThreadId thread =
      sim::Scheduler::exists() ? sim::Scheduler::current().current_thread() : sim::kNoThread;
  Program* program = of_thread(thread);
  if (program == nullptr) {
    std::fprintf(stderr, "win32: a Win32 call from a thread that belongs to no program\n");
    std::abort();
  }
  return *program;
}

Program* Program::of_thread(sim::ThreadId thread) {
  auto it = thread_programs().find(thread);
  return it == thread_programs().end() ? nullptr : it->second;
}

sim::ThreadId Program::start_thread(std::string name, std::function<void()> body) {
  sim::Scheduler& scheduler = sim::Scheduler::current();
  return scheduler.spawn(std::move(name), [this, body = std::move(body)] {
    Attach attached(*this);
    body();
  });
}

Program::Attach::Attach(Program& program) : thread_(sim::Scheduler::current().current_thread()) {
  auto& programs = thread_programs();
  auto it = programs.find(thread_);
  previous_ = it == programs.end() ? nullptr : it->second;
  programs[thread_] = &program;
}

Program::Attach::~Attach() {
  if (previous_ != nullptr) {
    thread_programs()[thread_] = previous_;
  } else {
    thread_programs().erase(thread_);
  }
}

DWORD Program::last_error() const {
  auto it = last_errors_.find(sim::Scheduler::current().current_thread());
  return it == last_errors_.end() ? ERROR_SUCCESS : it->second;
}

void Program::set_last_error(DWORD error) { last_errors_[sim::Scheduler::current().current_thread()] = error; }

void Program::end() {
  if (std::exchange(ended_, true)) return;
  if (services_.kernel != nullptr) {
    for (const auto& [kind, count] : ledger_.holdings()) {
      services_.kernel->verifier().report(kernel::Check::ProgramLeak,
                                          "program leak at exit of " + name_ + ": '" + kind + "' " + std::to_string(count));
    }
  }
  handles_.close_all();
  for (ProgramPart* part : part_order_) part->release();
}

}  // namespace win32

DWORD GetLastError() { return win32::Program::current().last_error(); }
void SetLastError(DWORD dwErrCode) { win32::Program::current().set_last_error(dwErrCode); }
