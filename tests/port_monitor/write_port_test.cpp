// WritePort: data to the printer, the stall limits chosen from the printer's lines, the errors
// the spooler sees, and a write that fails below.
#include <functional>

#include "devices/printer_bridge/printer_bridge.h"
#include "platform/win32/desktop.h"
#include "tests/port_monitor/monitor_fixture.h"

namespace monitor_test {
namespace {

constexpr DWORD kChunk = 64 * 1024;

struct Stalled {
  DWORD error = 0;
  std::int64_t failing_call_ms = 0;  // how long the failing WritePort took
  std::vector<std::int64_t> call_ms;  // every call, the failing one last
  bool transfer_ended = false;        // nothing of the write was left with the driver
};

class WritePortTest : public MonitorTest {
 protected:
  // Writes until WritePort fails (a stall that moved bytes is a success).
  Stalled write_until_failure(HANDLE port) {
    Stalled result;
    in_program([&] {
      std::vector<BYTE> data(kChunk, 0x55);
      for (int call = 0; call < 6; ++call) {
        const sim::VTime start = machine_.scheduler().now();
        DWORD written = 0;
        const BOOL ok = monitor_.pfnWritePort(port, data.data(), kChunk, &written);
        result.call_ms.push_back(elapsed_ms(start));
        if (!ok) {
          result.error = GetLastError();
          result.failing_call_ms = result.call_ms.back();
          result.transfer_ended = static_cast<NTSTATUS>(record(port)->WriteOverlapped.Internal) != STATUS_PENDING;
          EXPECT_EQ(written, 0u);
          return;
        }
        EXPECT_GT(written, 0u);
      }
      ADD_FAILURE() << "WritePort never failed";
    });
    return result;
  }
};

TEST_F(WritePortTest, DataReachesThePrinter) {
  machine::PluggedBridge& bridge = plug();
  load();
  HANDLE port = start();
  in_program([&] {
    BYTE data[] = "\x1B" "E hello printer";
    DWORD written = 0;
    EXPECT_TRUE(monitor_.pfnWritePort(port, data, sizeof(data) - 1, &written));
    EXPECT_EQ(written, sizeof(data) - 1);
  });
  finish(port);
  machine_.advance(sim::milliseconds(50));
  const std::vector<std::uint8_t> printed = bridge.printer->take_output();
  EXPECT_EQ(std::string(printed.begin(), printed.end()), "\x1B" "E hello printer");
}

struct StallCase {
  const char* name;
  std::function<void(machine::PluggedBridge&)> trouble;
  DWORD error;
  std::int64_t limit_ms;  // the first 3 s wait, then the stall limit
};

TEST_F(WritePortTest, AStallEndsAtItsLimitWithThePrintersError) {
  const StallCase cases[] = {
      {"offline", [](machine::PluggedBridge& b) { b.printer->set_online(false); }, ERROR_NOT_READY, 18000},
      {"switched off", [](machine::PluggedBridge& b) { b.printer->set_power(false); }, ERROR_NOT_READY, 18000},
      {"paper out", [](machine::PluggedBridge& b) { b.printer->set_paper(false); }, ERROR_OUT_OF_PAPER, 48000},
      {"fault", [](machine::PluggedBridge& b) { b.printer->set_error(true); }, ERROR_IO_DEVICE, 48000},
      {"offline behind the FIFO",
       [](machine::PluggedBridge& b) {
         b.device->port().write(static_cast<std::uint8_t>(devices::BridgeRegister::ExtendedControl), 0x40);
         b.printer->set_online(false);
       },
       ERROR_COUNTER_TIMEOUT, 48000},
  };
  for (const StallCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [bridge, port] = start_on_new_bridge();
    c.trouble(bridge);
    const Stalled stalled = write_until_failure(port);
    EXPECT_EQ(stalled.error, c.error);
    EXPECT_GE(stalled.failing_call_ms, c.limit_ms);
    EXPECT_LT(stalled.failing_call_ms, c.limit_ms + 1000);
    EXPECT_TRUE(stalled.transfer_ended);
    finish(port);
  }
}

// The stall clock counts with the tick count's wrap, and a tick count of 0 is a time like any
// other.  The clock starts when the printer's lines have been read after the first 3 s wait, a
// moment the test cannot tell to the millisecond: successive writes start it 0 to 5 ms off the
// tick it aims at, so that one of them hits it.
TEST_F(WritePortTest, TheStallClockSurvivesTheTickCountsWrap) {
  struct Case {
    const char* name;
    DWORD aim;  // the tick count aimed at for the stall clock's start
  };
  const Case cases[] = {{"wraps during the stall", 0xFFFFFFFFu - 5000}, {"starts at tick 0", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine::PluggedBridge& bridge = plug();
    if (module_ == nullptr) load();
    names();
    const std::string port_name = "KRLLPT" + std::to_string(machine_.bridges().size());
    HANDLE port = start(port_name.c_str());
    bridge.printer->set_online(false);
    in_program([&] {
      std::vector<BYTE> data(kChunk, 0x55);
      for (DWORD off = 0; off <= 5; ++off) {
        const auto now_ms = static_cast<DWORD>(sim::to_milliseconds(machine_.scheduler().now()));
        machine_.desktop().system.tick_count_at_boot = c.aim - off - 3000 - now_ms;
        const sim::VTime start = machine_.scheduler().now();
        DWORD written = 0;
        // The first write may end with the bytes the bridge's FIFO took; the error then comes
        // with the next one.
        if (!monitor_.pfnWritePort(port, data.data(), kChunk, &written)) {
          EXPECT_EQ(GetLastError(), ERROR_NOT_READY) << off;
        }
        EXPECT_GE(elapsed_ms(start), 18000) << off;
        EXPECT_LT(elapsed_ms(start), 19000) << off;
      }
    });
    finish(port);
  }
}

TEST_F(WritePortTest, AWriteTheDriverRefusesFailsAtOnceWithItsError) {
  plug();
  load();
  HANDLE port = start();
  unplug("p1");
  in_program([&] {
    BYTE data[64] = {};
    DWORD written = 0;
    const sim::VTime start = machine_.scheduler().now();
    EXPECT_FALSE(monitor_.pfnWritePort(port, data, sizeof(data), &written));
    const DWORD error = GetLastError();
    EXPECT_LT(elapsed_ms(start), 10);
    // The same error a WriteFile of the program's own gets on that handle.
    OVERLAPPED overlapped = {};
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(WriteFile(record(port)->DeviceHandle, data, sizeof(data), &written, &overlapped));
    EXPECT_EQ(error, GetLastError());
    EXPECT_NE(error, 0u);
    EXPECT_NE(error, ERROR_IO_PENDING);
    CloseHandle(overlapped.hEvent);
  });
  finish(port);
}

TEST_F(WritePortTest, AWriteCutOffByTheUnplugFailsWithItsError) {
  machine::PluggedBridge& bridge = plug();
  load();
  HANDLE port = start();
  bridge.printer->set_online(false);
  in_program([&] {
    std::vector<BYTE> data(kChunk, 0x41);
    DWORD written = 0;
    EXPECT_TRUE(monitor_.pfnWritePort(port, data.data(), kChunk, &written));  // fills what takes bytes
    EXPECT_GT(written, 0u);
    machine_.scheduler().spawn("unplug", [&] {
      machine_.scheduler().sleep_for(sim::seconds(1));
      machine_.unplug("p1");
    });
    const sim::VTime start = machine_.scheduler().now();
    EXPECT_FALSE(monitor_.pfnWritePort(port, data.data(), kChunk, &written));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_LT(elapsed_ms(start), 3000);
  });
  finish(port);
}

TEST_F(WritePortTest, WritePortNeedsADocument) {
  plug();
  load();
  in_program([&] {
    HANDLE port = open_port();
    BYTE data[4] = {};
    DWORD written = 7;
    SetLastError(5);
    EXPECT_FALSE(monitor_.pfnWritePort(port, data, 4, &written));
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(monitor_.pfnClosePort(port));
  });
}

}  // namespace
}  // namespace monitor_test
