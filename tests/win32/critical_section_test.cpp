// Critical sections on simulated threads: the owner enters again, others wait their turn, and
// the verifier catches the misuses the system would only crash or hang on.
#include <string>
#include <vector>

#include "platform/win32/clock.h"
#include "platform/win32/critical_section.h"
#include "tests/win32/program_fixture.h"

namespace {

// Expected timeline: threads start at 0 and 10 and block, the owner drops to one hold at 20, and
// leaves for good at 30. first enters at 30 and holds for 5, second enters at 35 and holds for 5,
// and the owner, queued behind them, gets back in at 40.
TEST_F(ProgramTest, TheOwnerEntersAgainAndOthersWaitUntilItLeavesForGoodInTurn) {
  CRITICAL_SECTION lock{};
  std::vector<std::string> seen;
  // Tags each event with the tick at which it happened, so the order and times can be compared in
  // one vector.
  auto at = [&](const std::string& what) { seen.push_back(what + "@" + std::to_string(GetTickCount())); };
  run([&] {
    InitializeCriticalSection(&lock);
    EnterCriticalSection(&lock);
    EnterCriticalSection(&lock);
    // Two enters by the same thread count two holds, not a wait.
    EXPECT_EQ(lock.RecursionCount, 2);
    EXPECT_EQ(lock.OwningThread, win32::Program::current_thread_id());
    // Two threads come while the section is held; they get it in the order they came.
    for (const char* name : {"first", "second"}) {
      // The name is copied into the lambda so each thread keeps its own.
      program.start_thread(name, [&, name = std::string(name)] {
        EnterCriticalSection(&lock);
        at(name + " in");
        Sleep(5);
        LeaveCriticalSection(&lock);
      });
      // Waiting 10 ms after each start lets that thread block on the section before the next one
      // starts, which fixes the queue order.
      Sleep(10);
    }
    // Drops the count from 2 to 1; the section stays held, so neither waiter gets in.
    LeaveCriticalSection(&lock);  // still held once
    Sleep(10);
    at("owner leaves");
    LeaveCriticalSection(&lock);
    // Entering again at once does not jump the queue.
    EnterCriticalSection(&lock);
    at("owner back");
    LeaveCriticalSection(&lock);
    // After the last leave, no thread owns the section and its count is back to 0.
    EXPECT_EQ(lock.OwningThread, 0u);
    EXPECT_EQ(lock.RecursionCount, 0);
    DeleteCriticalSection(&lock);
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"owner leaves@30", "first in@30", "second in@35", "owner back@40"}));
  EXPECT_TRUE(k.verifier().violations().empty());
}

TEST_F(ProgramTest, TheVerifierReportsSectionsUsedUninitialisedLeftByOthersOrDeletedWhileHeld) {
  // Record mode keeps each violation in violations(), so the cases below can read them back one by
  // one.
  k.verifier().set_mode(kernel::Verifier::Mode::Record);
  struct Case {
    const char* name;
    void (*misuse)(win32::Program& program, CRITICAL_SECTION& lock);
    const char* report;
  };
  const Case cases[] = {
      {"enter before init", [](win32::Program&, CRITICAL_SECTION& lock) { EnterCriticalSection(&lock); },
       "EnterCriticalSection on critical section"},
      {"enter after delete",
       [](win32::Program&, CRITICAL_SECTION& lock) {
         InitializeCriticalSection(&lock);
         DeleteCriticalSection(&lock);
         EnterCriticalSection(&lock);
       },
       "did not initialise (or which was deleted)"},
      {"leave when free",
       [](win32::Program&, CRITICAL_SECTION& lock) {
         InitializeCriticalSection(&lock);
         LeaveCriticalSection(&lock);
       },
       "which does not own it (owner 0)"},
      {"leave by another thread",
       [](win32::Program& p, CRITICAL_SECTION& lock) {
         InitializeCriticalSection(&lock);
         EnterCriticalSection(&lock);
         // The other thread's leave comes during the owner's 1 ms sleep, before the owner's own
         // proper leave, so exactly one violation is recorded.
         p.start_thread("other", [&lock] { LeaveCriticalSection(&lock); });
         Sleep(1);
         LeaveCriticalSection(&lock);
       },
       "which does not own it"},
      {"delete while held",
       [](win32::Program&, CRITICAL_SECTION& lock) {
         InitializeCriticalSection(&lock);
         EnterCriticalSection(&lock);
         // Reported, but per the comment below the section stays in use, so the later leave and
         // delete add no second report.
         DeleteCriticalSection(&lock);
         // The section stayed: leaving and deleting it now is in order.
         LeaveCriticalSection(&lock);
         DeleteCriticalSection(&lock);
       },
       "while thread"},
  };
  for (const Case& c : cases) {
    // Each case must add exactly one violation to those already recorded by earlier cases.
    const std::size_t before = k.verifier().violations().size();
    // A fresh all-zero section for each case; "enter before init" depends on that zero state.
    CRITICAL_SECTION lock{};
    run([&] { c.misuse(program, lock); });
    ASSERT_EQ(k.verifier().violations().size(), before + 1) << c.name;
    const kernel::Violation& v = k.verifier().violations().back();
    EXPECT_EQ(v.check, kernel::Check::CriticalSection) << c.name;
    // The report is matched on a fragment of its text, so the wording around the fragment may
    // change.
    EXPECT_NE(v.text.find(c.report), std::string::npos) << c.name << ": " << v.text;
  }
}

}  // namespace
