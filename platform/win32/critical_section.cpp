// Critical sections on the simulated scheduler.  The program's record keeps the owner and the
// recursion count, as on the system; the system's record behind `Impl` keeps the threads waiting,
// and is looked up in the program's own table so that a section that was never initialised (or
// was deleted, or copied) is caught instead of followed.
#include "platform/win32/critical_section.h"

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/kernel/verifier.h"
#include "platform/sim/scheduler.h"
#include "platform/win32/program.h"

namespace win32 {
namespace {

std::string describe(const void* section) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", section);
  return text;
}

struct Waiter {
  sim::ThreadId thread;
  DWORD thread_id;  // its Win32 thread id, the owner once the section is handed to it
};

struct SectionRecord {
  LPCRITICAL_SECTION section;
  std::deque<Waiter> waiting;
};

// The system's records of the program's sections, freed with the program (a section a program
// never deletes is no leak: its memory goes with the process).
class CriticalSections : public ProgramPart {
 public:
  explicit CriticalSections(Program& program) : program_(program) {}

  SectionRecord& add(LPCRITICAL_SECTION section) {
    auto record = std::make_unique<SectionRecord>(SectionRecord{section, {}});
    SectionRecord& added = *record;
    records_[&added] = std::move(record);
    return added;
  }
  void remove(SectionRecord& record) { records_.erase(&record); }

  // The live record of `section`, or null after a report naming `call`.
  SectionRecord* find(LPCRITICAL_SECTION section, const char* call) {
    if (section != nullptr) {
      auto it = records_.find(section->Impl);
      if (it != records_.end() && it->second->section == section) return it->second.get();
    }
    program_.report(kernel::Check::CriticalSection,
                    std::string(call) + " on critical section " + describe(section) + " of " + program_.name() +
                        ", which InitializeCriticalSection did not initialise (or which was deleted)");
    return nullptr;
  }

  void release() override { records_.clear(); }

 private:
  Program& program_;
  std::unordered_map<const void*, std::unique_ptr<SectionRecord>> records_;
};

CriticalSections& sections() { return Program::current().part<CriticalSections>(); }

}  // namespace
}  // namespace win32

using win32::Program;

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  if (section == nullptr) return;
  section->Impl = &win32::sections().add(section);
  section->OwningThread = 0;
  section->RecursionCount = 0;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  sim::Scheduler& scheduler = sim::Scheduler::current();
  scheduler.interrupt_window();
  win32::SectionRecord* record = win32::sections().find(section, "EnterCriticalSection");
  if (record == nullptr) return;
  const DWORD me = Program::current_thread_id();
  if (section->OwningThread == 0 || section->OwningThread == me) {
    section->OwningThread = me;
    ++section->RecursionCount;
    return;
  }
  // LeaveCriticalSection hands the section over to the first thread waiting, so a thread that
  // leaves and enters again at once cannot starve the others.
  record->waiting.push_back(win32::Waiter{scheduler.current_thread(), me});
  while (section->OwningThread != me) scheduler.block();
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  win32::SectionRecord* record = win32::sections().find(section, "LeaveCriticalSection");
  if (record == nullptr) return;
  const DWORD me = Program::current_thread_id();
  if (section->OwningThread != me || section->RecursionCount <= 0) {
    Program::current().report(kernel::Check::CriticalSection,
                              "LeaveCriticalSection on critical section " + win32::describe(section) + " by thread " +
                                  std::to_string(me) + ", which does not own it (owner " +
                                  std::to_string(section->OwningThread) + ")");
    return;
  }
  if (--section->RecursionCount > 0) return;
  sim::Scheduler& scheduler = sim::Scheduler::current();
  // A thread that ended while it waited (its program's end unwound it) is no heir.
  while (!record->waiting.empty() && scheduler.finished(record->waiting.front().thread)) record->waiting.pop_front();
  if (record->waiting.empty()) {
    section->OwningThread = 0;
    return;
  }
  const win32::Waiter next = record->waiting.front();
  record->waiting.pop_front();
  section->OwningThread = next.thread_id;
  section->RecursionCount = 1;
  scheduler.wake(next.thread);
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  win32::CriticalSections& table = win32::sections();
  win32::SectionRecord* record = table.find(section, "DeleteCriticalSection");
  if (record == nullptr) return;
  if (section->OwningThread != 0) {
    // The section stays, so that the threads waiting for it still get it.
    Program::current().report(kernel::Check::CriticalSection,
                              "DeleteCriticalSection on critical section " + win32::describe(section) +
                                  " while thread " + std::to_string(section->OwningThread) + " holds it");
    return;
  }
  table.remove(*record);
  section->Impl = nullptr;
}
