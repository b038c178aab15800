// COM ports behind the program's handle table: CreateFileA("COM5") through the serial stack, and
// the same ReadFile, WriteFile, GetOverlappedResult and CloseHandle as on devices.
#include <array>
#include <string>

#include "platform/win32/comm_calls.h"
#include "platform/win32/program.h"
#include "platform/win32/windows.h"
#include "tests/machine/comm_fixture.h"

namespace {

class ComHandleTest : public comm_test::CommTest {
 protected:
  ComHandleTest() : program_("app", win32::SystemServices{&m().kernel(), &m().serial_stack()}) {}
  // Runs `body` as the program's thread.
  void program_thread(const std::function<void()>& body) {
    app([&] {
      win32::Program::Attach attached(program_);
      body();
    });
  }
  win32::Program program_;
};

TEST_F(ComHandleTest, ComFiveOpensThroughTheSerialStackAndCarriesBytesBothWays) {
  program_thread([&] {
    HANDLE port = CreateFileA("COM5", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    // Open once only, whichever way it is named.
    EXPECT_EQ(CreateFileA("\\\\.\\com5", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(CreateFileA("COM9", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    DCB dcb = comm_test::line(9600);
    ASSERT_TRUE(SetCommState(port, &dcb));
    COMMTIMEOUTS timeouts = comm_test::read_timeouts(0, 0, 200);
    ASSERT_TRUE(SetCommTimeouts(port, &timeouts));

    // An OVERLAPPED on a COM handle gets the result of a write that finished within the call.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED ov{};
    ov.hEvent = event;
    const std::array<std::uint8_t, 3> hello{'h', 'i', '!'};
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(port, hello.data(), 3, &written, &ov));
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(GetOverlappedResult(port, &ov, &written, FALSE));
    EXPECT_EQ(written, 3u);

    scheduler().sleep_for(sim::milliseconds(20));
    EXPECT_EQ(peer().take_received(), (std::vector<std::uint8_t>{'h', 'i', '!'}));
    const std::array<std::uint8_t, 2> ok{'o', 'k'};
    peer().send(ok);
    std::array<std::uint8_t, 8> buffer{};
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(port, buffer.data(), 8, &read, nullptr));
    EXPECT_EQ(read, 2u);
    EXPECT_EQ(buffer[0], 'o');

    // Comm calls on a handle that is not a COM port fail as invalid.
    EXPECT_FALSE(SetCommState(event, &dcb));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_TRUE(CloseHandle(port));
    EXPECT_FALSE(ReadFile(port, buffer.data(), 8, &read, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Closed: it opens again.
    port = CreateFileA("COM5", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(port, INVALID_HANDLE_VALUE);
    CloseHandle(port);
    program_.end();
  });
  EXPECT_TRUE(m().kernel().verifier().violations().empty());
}

}  // namespace
