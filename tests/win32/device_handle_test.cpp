// Device handles: CreateFileA on "\\.\NAME", reads, writes and I/O controls with and without
// OVERLAPPED, their results and waits, CancelIo and CloseHandle, on the DEVTEST driver.
#include <array>
#include <string>
#include <vector>

#include "platform/win32/device_io.h"
#include "platform/win32/windows.h"
#include "tests/win32/program_fixture.h"
#include "tests/win32/test_device.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Each test starts with DEVTEST loaded. The load runs through run() so that it happens on a
// program thread, and a failed ASSERT there ends only that body.
class DeviceHandleTest : public ProgramTest {
 protected:
  DeviceHandleTest() {
    run([&] { ASSERT_NE(k.load_driver("DEVTEST", &devtest::entry), nullptr); });
  }
  // The default adds FILE_FLAG_OVERLAPPED, so requests can return ERROR_IO_PENDING. open(0) gives
  // a handle on which every read, write and control waits for its result before returning.
  static HANDLE open(DWORD flags = FILE_FLAG_OVERLAPPED) {
    return CreateFileA("\\\\.\\DEVTEST", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
  }
  // The driver appends one entry per request it receives, in arrival order. Tests read it after
  // run() returns, once every close has reached the driver.
  std::vector<std::string>& trace() { return devtest::state().trace; }
};

TEST_F(DeviceHandleTest, TheDriversCreateDecidesAndCloseSendsCleanupThenClose) {
  run([&] {
    HANDLE first = open();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    // The driver admits one handle.
    EXPECT_EQ(open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // No device is named NOSUCH, so no driver sees this open and the trace gains nothing.
    EXPECT_EQ(CreateFileA("\\\\.\\NOSUCH", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(CloseHandle(first));
    HANDLE again = open();
    EXPECT_NE(again, INVALID_HANDLE_VALUE) << "the device is free again";
    CloseHandle(again);
  });
  // Expected sequence: the first create; the refused create; cleanup then close from
  // CloseHandle(first); then create, cleanup, close for `again`.
  EXPECT_EQ(trace(), (std::vector<std::string>{"create", "create", "cleanup", "close", "create", "cleanup", "close"}));
}

TEST_F(DeviceHandleTest, AnOverlappedWriteIsPendingUntilTheDriverCompletesIt) {
  run([&] {
    HANDLE device = open();
    // The event starts signalled, so the time-out below shows that WriteFile reset it before the
    // request went out.
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);  // set: the write must reset it
    OVERLAPPED ov{};
    ov.hEvent = event;
    const std::array<std::uint8_t, 5> data{1, 2, 3, 4, 5};
    DWORD written = 99;
    EXPECT_FALSE(WriteFile(device, data.data(), 5, &written, &ov));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    // While the write is outstanding, Internal holds STATUS_PENDING. InternalHigh gets the byte
    // count only on completion.
    EXPECT_EQ(ov.Internal, static_cast<ULONG_PTR>(STATUS_PENDING));
    EXPECT_FALSE(GetOverlappedResult(device, &ov, &written, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    // This 2 ms time-out moves the virtual clock on by 2 ms, which the 3 ms measured next accounts
    // for.
    EXPECT_EQ(WaitForSingleObject(event, 2), WAIT_TIMEOUT);

    const sim::VTime start = s.now();
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(s.now() - start, sim::milliseconds(3));  // 5 ms after the write, 2 of them waited already
    EXPECT_EQ(ov.Internal, static_cast<ULONG_PTR>(STATUS_SUCCESS));
    EXPECT_EQ(ov.InternalHigh, 5u);
    // With bWait FALSE this now succeeds at once, and `written` is taken from InternalHigh.
    EXPECT_TRUE(GetOverlappedResult(device, &ov, &written, FALSE));
    EXPECT_EQ(written, 5u);
    ASSERT_EQ(devtest::state().writes.size(), 1u);
    // The driver received an MDL, not a buffer of its own.
    EXPECT_TRUE(devtest::state().writes[0].mdl);
    EXPECT_EQ(devtest::state().writes[0].buffer, data.data()) << "the MDL maps the caller's own buffer";
    EXPECT_EQ(devtest::state().writes[0].bytes, Bytes(data.begin(), data.end()));

    // Zero bytes: no MDL, done at once.
    EXPECT_TRUE(WriteFile(device, data.data(), 0, &written, &ov));
    EXPECT_EQ(written, 0u);
    // The event is set although WriteFile returned TRUE at once: completion sets it on either
    // path.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    CloseHandle(event);
    CloseHandle(device);
  });
  // Each write entry gives the length and adds "mdl" only when the request carried one. The
  // zero-byte write has none.
  EXPECT_EQ(trace()[1], "write 5 mdl");
  EXPECT_EQ(trace()[2], "write 0");
}

TEST_F(DeviceHandleTest, ABufferedControlCopiesNoMoreThanTheOutputButReportsAllOfIt) {
  run([&] {
    HANDLE device = open();
    const std::array<std::uint8_t, 6> in{1, 2, 3, 4, 5, 6};
    std::array<std::uint8_t, 6> out{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    DWORD returned = 0;
    // No OVERLAPPED on an overlapped handle: the call waits for the request.
    const sim::VTime start = s.now();
    // Six bytes go in, with room for four out. The driver answers with the input reversed; only
    // 6,5,4,3 are copied, yet `returned` reports all 6. The untouched 0xEE bytes show nothing was
    // written past the given length.
    EXPECT_TRUE(DeviceIoControl(device, devtest::kEcho, const_cast<std::uint8_t*>(in.data()), 6, out.data(), 4,
                                &returned, nullptr));
    EXPECT_EQ(s.now() - start, sim::milliseconds(1));
    EXPECT_EQ(returned, 6u);
    EXPECT_EQ(out, (std::array<std::uint8_t, 6>{6, 5, 4, 3, 0xEE, 0xEE}));

    // Completed inside a dispatch routine that returns STATUS_PENDING: still ERROR_IO_PENDING,
    // with the result already in the OVERLAPPED.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED ov{};
    ov.hEvent = event;
    // The result (3 bytes) is already in ov and the event already set, so a zero wait succeeds and
    // GetOverlappedResult needs no wait.
    EXPECT_FALSE(DeviceIoControl(device, devtest::kPendingButDone, nullptr, 0, nullptr, 0, &returned, &ov));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(GetOverlappedResult(device, &ov, &returned, FALSE));
    EXPECT_EQ(returned, 3u);
    CloseHandle(event);
    CloseHandle(device);
  });
}

TEST_F(DeviceHandleTest, ARequestRefusedAtOnceSignalsNothingAndWritesNothingMore) {
  struct Case {
    ULONG code;
    DWORD error;
  };
  // Each case is a request the driver refuses in its dispatch routine, with the Win32 error
  // expected for it. kOwnStatus gives ERROR_MR_MID_NOT_FOUND, as the error table gives for any
  // status it does not know.
  for (const Case c : {Case{devtest::kRefuse, ERROR_INVALID_PARAMETER}, Case{devtest::kOwnStatus, ERROR_MR_MID_NOT_FOUND},
                       Case{0x22FFFC, ERROR_INVALID_FUNCTION}}) {
    // Each case opens and closes its own handle on a fresh program thread, since the driver admits
    // one handle at a time.
    run([&] {
      HANDLE device = open();
      HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
      OVERLAPPED ov{};
      ov.hEvent = event;
      // This sentinel must survive: a refused request writes no byte count.
      ov.InternalHigh = 77;
      DWORD returned = 55;
      EXPECT_FALSE(DeviceIoControl(device, c.code, nullptr, 0, nullptr, 0, &returned, &ov));
      EXPECT_EQ(GetLastError(), c.error);
      // The event was reset and Internal set before the driver saw the request; nothing after.
      EXPECT_EQ(ov.Internal, static_cast<ULONG_PTR>(STATUS_PENDING));
      EXPECT_EQ(ov.InternalHigh, 77u);
      // The event started set and was reset before dispatch; the refusal does not set it again.
      EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
      CloseHandle(event);
      CloseHandle(device);
    });
  }
}

TEST_F(DeviceHandleTest, CancelIoEndsTheCallersRequestsAsAborted) {
  run([&] {
    HANDLE device = open();
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED ov{};
    ov.hEvent = event;
    std::array<std::uint8_t, 8> buffer{};
    DWORD read = 0;
    EXPECT_FALSE(ReadFile(device, buffer.data(), 8, &read, &ov));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    // Another thread's CancelIo leaves this thread's read alone.
    const sim::ThreadId other = program.start_thread("other", [&] { EXPECT_TRUE(CancelIo(device)); });
    while (!s.finished(other)) s.sleep_for(sim::milliseconds(1));
    // The read is still outstanding: CancelIo cancels only requests issued by the calling thread.
    EXPECT_EQ(WaitForSingleObject(event, 10), WAIT_TIMEOUT);

    EXPECT_TRUE(CancelIo(device));
    // bWait TRUE waits for the cancelled read to finish. It ends as aborted with no bytes.
    EXPECT_FALSE(GetOverlappedResult(device, &ov, &read, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(read, 0u);

    // A read that the device answers; the handle itself is signalled too.
    EXPECT_FALSE(ReadFile(device, buffer.data(), 8, &read, &ov));
    // s.at runs the feed on the virtual clock 4 ms from now, while this thread is blocked waiting
    // on the device handle itself.
    s.at(s.now() + sim::milliseconds(4), [] { devtest::feed({9, 8, 7}); });
    EXPECT_EQ(WaitForSingleObject(device, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetOverlappedResult(device, &ov, &read, FALSE));
    // Three bytes were fed into an 8-byte buffer, so the read completes with 3.
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(buffer[0], 9);
    CloseHandle(event);
    CloseHandle(device);
  });
}

TEST_F(DeviceHandleTest, CloseWithARequestOutstandingStillSendsCleanupAndClose) {
  // ov and buffer live outside run() because the driver completes the read into them, and buffer
  // is checked after run() returns.
  OVERLAPPED ov{};
  std::array<std::uint8_t, 4> buffer{};
  HANDLE event = nullptr;
  run([&] {
    HANDLE device = open();
    event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ov.hEvent = event;
    OVERLAPPED held{};
    // kHold keeps its request. A null byte count pointer is passed, so the result is seen only
    // through `held`.
    EXPECT_FALSE(DeviceIoControl(device, devtest::kHold, nullptr, 0, nullptr, 0, nullptr, &held));
    EXPECT_FALSE(ReadFile(device, buffer.data(), 4, nullptr, &ov));
    EXPECT_TRUE(CloseHandle(device));
    // Both outstanding requests are still held by the driver after the close: the kHold control
    // and the read.
    EXPECT_EQ(devtest::state().held.irps.size(), 2u);
    // The driver finishes the read after the handle went; it lands in the caller's OVERLAPPED.
    EXPECT_TRUE(devtest::feed({1, 2}));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(ov.InternalHigh, 2u);
    // This cancels the request at the front of the driver's held list. The driver logs it as the
    // trace's final "cancel".
    IoCancelIrp(devtest::state().held.irps.front());
    CloseHandle(event);
  });
  // Cleanup and close reached the driver while two requests were still outstanding.
  EXPECT_EQ(trace(), (std::vector<std::string>{"create", "ioctl 0x222404", "read 4 mdl", "cleanup", "close", "cancel"}));
  EXPECT_EQ(buffer[1], 2);
}

TEST_F(DeviceHandleTest, AHandleOpenedWithoutOverlappedWaitsForEveryRequest) {
  run([&] {
    HANDLE device = open(0);
    std::array<std::uint8_t, 4> buffer{};
    DWORD read = 0;
    s.at(s.now() + sim::milliseconds(20), [] { devtest::feed({5, 6, 7, 8, 9}); });
    // The handle has no FILE_FLAG_OVERLAPPED, so ReadFile blocks until the scheduled feed. Five
    // bytes arrive; only the buffer's 4 are taken.
    EXPECT_TRUE(ReadFile(device, buffer.data(), 4, &read, nullptr));
    EXPECT_EQ(read, 4u);
    // This is an absolute time: the comparison holds only because no virtual time passed before
    // the read.
    EXPECT_EQ(s.now(), sim::milliseconds(20));
    EXPECT_EQ(buffer, (std::array<std::uint8_t, 4>{5, 6, 7, 8}));
    CloseHandle(device);
  });
}

TEST_F(DeviceHandleTest, AProgramEndingWithADeviceOpenIsReportedAndTheDeviceClosed) {
  // In Record mode the verifier collects violations, which the checks after run() read.
  k.verifier().set_mode(kernel::Verifier::Mode::Record);
  run([&] {
    ASSERT_NE(open(), INVALID_HANDLE_VALUE);
    program.end();
  });
  ASSERT_EQ(k.verifier().violations().size(), 1u);
  EXPECT_EQ(k.verifier().violations()[0].text, "program leak at exit of test: 'device handle' 1");
  // Ending the program closed the handle, so the driver no longer counts the device as open.
  EXPECT_FALSE(devtest::state().open);
}

}  // namespace
