// The program context: last error per thread, the handle table, events and waits on the virtual
// clock, and the leak report when a program ends holding something.
#include <string>

#include "platform/win32/clock.h"
#include "platform/win32/error_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/synch.h"
#include "tests/win32/program_fixture.h"

namespace {

// Statuses the table does not know, drivers' own codes among them, map to ERROR_MR_MID_NOT_FOUND.
TEST(ErrorTable, StatusesMapToTheirWin32Errors) {
  struct Case {
    NTSTATUS status;
    ULONG error;
  };
  const Case cases[] = {
      {STATUS_SUCCESS, ERROR_SUCCESS},
      {STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND},
      {STATUS_NO_SUCH_DEVICE, ERROR_FILE_NOT_FOUND},
      {STATUS_CANCELLED, ERROR_OPERATION_ABORTED},
      {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
      {STATUS_IO_DEVICE_ERROR, ERROR_IO_DEVICE},
      {STATUS_INSUFFICIENT_RESOURCES, ERROR_NO_SYSTEM_RESOURCES},
      {STATUS_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED},
      {STATUS_INVALID_DEVICE_REQUEST, ERROR_INVALID_FUNCTION},
      {STATUS_NOT_SUPPORTED, ERROR_NOT_SUPPORTED},
      {STATUS_PENDING, ERROR_IO_PENDING},
      // A driver's own codes and anything else the table does not know.
      {static_cast<NTSTATUS>(0xF0000001), ERROR_MR_MID_NOT_FOUND},
      {static_cast<NTSTATUS>(0xF000000F), ERROR_MR_MID_NOT_FOUND},
      {static_cast<NTSTATUS>(0xC0040003), ERROR_MR_MID_NOT_FOUND},
  };
  for (const Case& c : cases) EXPECT_EQ(win32::error_of_status(c.status), c.error) << std::hex << c.status;
}

TEST_F(ProgramTest, EachThreadHasItsOwnLastError) {
  DWORD seen_by_second = 1234;
  run([&] {
    SetLastError(ERROR_IO_DEVICE);
    const sim::ThreadId second = program.start_thread("second", [&] {
      seen_by_second = GetLastError();
      SetLastError(ERROR_BUSY);
    });
    while (!s.finished(second)) s.sleep_for(sim::milliseconds(1));
    EXPECT_EQ(GetLastError(), ERROR_IO_DEVICE);
  });
  // A new thread starts with ERROR_SUCCESS, not the creating thread's ERROR_IO_DEVICE. Its own
  // SetLastError leaves the main thread's value alone.
  EXPECT_EQ(seen_by_second, ERROR_SUCCESS);
}

TEST_F(ProgramTest, WaitsRunOnTheVirtualClock) {
  run([&] {
    HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE automatic = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(manual, nullptr);
    const sim::VTime start = s.now();
    EXPECT_EQ(WaitForSingleObject(manual, 250), WAIT_TIMEOUT);
    // A timed-out wait advances the virtual clock by exactly its limit.
    EXPECT_EQ(s.now() - start, sim::milliseconds(250));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

    // Set from another thread 40 ms later: the wait ends then, not at its limit.
    program.start_thread("setter", [&] {
      s.sleep_for(sim::milliseconds(40));
      SetEvent(manual);
      SetEvent(automatic);
    });
    const sim::VTime before = s.now();
    EXPECT_EQ(WaitForSingleObject(manual, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(s.now() - before, sim::milliseconds(40));
    // A manual-reset event stays set; an auto-reset one lets one wait through.
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    // The auto-reset event let the previous wait through and reset itself, so this one times out
    // after 10 ms.
    EXPECT_EQ(WaitForSingleObject(automatic, 10), WAIT_TIMEOUT);
    ResetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(manual));
    EXPECT_TRUE(CloseHandle(automatic));
  });
}

TEST_F(ProgramTest, ClosedAndUnknownHandlesFailAsInvalid) {
  run([&] {
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ASSERT_TRUE(CloseHandle(event));
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(SetEvent(INVALID_HANDLE_VALUE));
    // A new handle never takes the value of a closed one.
    HANDLE next = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_NE(next, event);
    CloseHandle(next);
  });
  // Failures on closed or unknown handles record no violation.
  EXPECT_TRUE(k.verifier().violations().empty());
}

TEST_F(ProgramTest, TheTickCountRunsOnTheVirtualClockFromWhereTheMachineStartsIt) {
  // The tick count starts at 0xFFFFFC00. After Sleep(1000) it is 0xFFFFFC00 + 1000 = 0xFFFFFFE8.
  // Another 300 ms carries it past 0xFFFFFFFF to 276, that is 0x114.
  win32::Program late_starter("ticks", win32::SystemServices{&k, nullptr, 0xFFFFFC00});
  DWORD before = 0;
  DWORD after = 0;
  const sim::ThreadId thread = late_starter.start_thread("main", [&] {
    Sleep(1000);
    before = GetTickCount();
    Sleep(300);  // past the wrap
    after = GetTickCount();
  });
  // This program is not the fixture's, so the scheduler is driven here rather than through run().
  ASSERT_TRUE(s.run_while_not([&] { return s.finished(thread); }, s.now() + sim::seconds(5)));
  EXPECT_EQ(before, 0xFFFFFFE8u);
  EXPECT_EQ(after, 0x114u);
}

// A resource kind of another file, joined the way the header comment of program.h says.
struct RegistryKeys : win32::ProgramPart {
  // program.part<RegistryKeys>() returns the same object on each call: two open() calls leave
  // open_keys at 2, and release() sees 2.
  explicit RegistryKeys(win32::Program& p) : program(p) {}
  void open() {
    ++open_keys;
    // The ledger counts by kind name, and that name appears in the leak report.
    program.ledger().opened("registry key");
  }
  // Called when the program ends. `released` keeps -1 until then, so 2 shows release ran after
  // both opens.
  void release() override { released = open_keys; }
  win32::Program& program;
  int open_keys = 0;
  int released = -1;
};

TEST_F(ProgramTest, AnEndingProgramReportsWhatItStillHoldsAndGivesItBack) {
  k.verifier().set_mode(kernel::Verifier::Mode::Record);
  HANDLE kept = nullptr;
  run([&] {
    kept = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    program.part<RegistryKeys>().open();
    program.part<RegistryKeys>().open();
    program.end();
  });
  std::vector<std::string> reports;
  for (const auto& v : k.verifier().violations()) {
    EXPECT_EQ(v.check, kernel::Check::ProgramLeak);
    reports.push_back(v.text);
  }
  // The event that was closed is not reported. The kept event and the two keys are, one line per
  // kind.
  EXPECT_EQ(reports, (std::vector<std::string>{"program leak at exit of test: 'event handle' 1",
                                               "program leak at exit of test: 'registry key' 2"}));
  // The kept event's handle was taken out of the table when the program ended.
  EXPECT_EQ(program.handles().size(), 0u);
  EXPECT_EQ(program.part<RegistryKeys>().released, 2);
}

TEST_F(ProgramTest, AProgramThatGaveEverythingBackEndsQuietly) {
  run([&] {
    CloseHandle(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    program.end();
  });
  // One handle created and closed, and nothing left at the end: no violation.
  EXPECT_TRUE(k.verifier().violations().empty());
}

}  // namespace
