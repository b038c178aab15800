// A port's life with the spooler: opened, documents started and ended, closed, deleted.
#include "tests/port_monitor/monitor_fixture.h"

namespace monitor_test {
namespace {

TEST_F(MonitorTest, OpeningAPortAgainLeavesTheDocumentsDeviceAlone) {
  machine::PluggedBridge& bridge = plug();
  load();
  HANDLE port = start();
  in_program([&] {
    BYTE data[] = "first";
    DWORD written = 0;
    EXPECT_TRUE(monitor_.pfnWritePort(port, data, 5, &written));
    HANDLE again = open_port();  // the spooler opens it for another printer
    EXPECT_EQ(again, port);
    EXPECT_TRUE(monitor_.pfnEndDocPort(port));
    // The device was closed at the end of the document, so it opens again for the next one.
    ASSERT_TRUE(monitor_.pfnStartDocPort(port, nullptr, 2, 1, nullptr)) << GetLastError();
    BYTE more[] = "second";
    EXPECT_TRUE(monitor_.pfnWritePort(port, more, 6, &written));
    EXPECT_EQ(written, 6u);
    EXPECT_TRUE(monitor_.pfnEndDocPort(port));
    EXPECT_TRUE(monitor_.pfnClosePort(again));
    EXPECT_TRUE(monitor_.pfnClosePort(port));
  });
  machine_.advance(sim::milliseconds(100));
  const std::vector<std::uint8_t> printed = bridge.printer->take_output();
  EXPECT_EQ(std::string(printed.begin(), printed.end()), "firstsecond");
}

TEST_F(MonitorTest, APortInUseCannotBeDeleted) {
  plug();
  load();
  HANDLE port = start();
  unplug("p1");  // the document is still open on the port
  names();       // the port is no longer present
  in_program([&] {
    HANDLE second = open_port();
    std::string name = "KRLLPT1";
    const auto deleted = [&] {
      SetLastError(0);
      return monitor_.pfnDeletePort(nullptr, nullptr, name.data());
    };
    EXPECT_FALSE(deleted());
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    EXPECT_TRUE(monitor_.pfnClosePort(second));
    EXPECT_FALSE(deleted());  // the document's open still holds it
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    EXPECT_TRUE(monitor_.pfnEndDocPort(port));
    EXPECT_FALSE(deleted());
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    EXPECT_TRUE(monitor_.pfnClosePort(port));
    EXPECT_TRUE(deleted());
  });
  EXPECT_TRUE(names().empty());
}

TEST_F(MonitorTest, SetPortTimeOutsAnswersOnlyWithinADocument) {
  plug();
  load();
  in_program([&] {
    HANDLE port = open_port();
    _COMMTIMEOUTS timeouts = {};
    EXPECT_FALSE(monitor_.pfnSetPortTimeOuts(port, &timeouts, 0));
    ASSERT_TRUE(monitor_.pfnStartDocPort(port, nullptr, 1, 1, nullptr));
    EXPECT_TRUE(monitor_.pfnSetPortTimeOuts(port, &timeouts, 0));
    EXPECT_FALSE(monitor_.pfnSetPortTimeOuts(port, &timeouts, 1));
    EXPECT_TRUE(monitor_.pfnEndDocPort(port));
    EXPECT_FALSE(monitor_.pfnSetPortTimeOuts(port, &timeouts, 0));
    EXPECT_TRUE(monitor_.pfnClosePort(port));
  });
}

TEST_F(MonitorTest, ADeviceOpenedElsewhereRefusesTheDocument) {
  plug();
  load();
  in_program([&] {
    HANDLE other = CreateFileA("\\\\.\\KRLLPT1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    HANDLE port = open_port();
    EXPECT_FALSE(monitor_.pfnStartDocPort(port, nullptr, 1, 1, nullptr));
    EXPECT_NE(GetLastError(), 0u);
    CloseHandle(other);
    ASSERT_TRUE(monitor_.pfnStartDocPort(port, nullptr, 1, 1, nullptr)) << GetLastError();
    EXPECT_TRUE(monitor_.pfnEndDocPort(port));
    EXPECT_TRUE(monitor_.pfnClosePort(port));
  });
}

}  // namespace
}  // namespace monitor_test
