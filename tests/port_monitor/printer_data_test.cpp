// GetPrinterDataFromPort: the device ID (fresh, or the driver's copy while a transfer runs), the
// ready check, the printer reset, and other controls passed on.
#include <functional>

#include "devices/printer/printer.h"
#include "devices/printer_bridge/printer_bridge.h"
#include "tests/port_monitor/monitor_fixture.h"

namespace monitor_test {
namespace {

constexpr DWORD kDeviceId = 17;
constexpr DWORD kReset = 7;
constexpr DWORD kReadyCheck = 1280;
constexpr DWORD kPortStatus = 0x221808;
const std::string kId = devices::kDefaultDeviceId;

struct Answer {
  BOOL ok = FALSE;
  DWORD error = 0;
  DWORD returned = 0;
  std::string data;
};

class PrinterDataTest : public MonitorTest {
 protected:
  Answer ask(HANDLE port, DWORD control, DWORD out_size) {
    Answer answer;
    in_program([&] {
      std::string out(out_size, '\0');
      SetLastError(0);
      answer.ok = monitor_.pfnGetPrinterDataFromPort(port, control, nullptr, nullptr, 0, out.data(), out_size,
                                                     &answer.returned);
      answer.error = GetLastError();
      answer.data = out.substr(0, std::min(answer.returned, out_size));
    });
    return answer;
  }
};

TEST_F(PrinterDataTest, TheDeviceIdNeverReportsMoreThanTheBufferHolds) {
  machine::PluggedBridge& bridge = plug();
  load();
  HANDLE port = start();
  const auto id_length = static_cast<DWORD>(kId.size());
  struct Case {
    DWORD size;
    BOOL ok;
    DWORD error;
  };
  const Case cases[] = {{0, FALSE, ERROR_INSUFFICIENT_BUFFER},
                        {10, FALSE, ERROR_INSUFFICIENT_BUFFER},
                        {id_length, TRUE, 0},
                        {id_length + 20, TRUE, 0}};
  for (bool during_write : {false, true}) {
    // A transfer under way: the driver's copy of the ID, and not a request on the bus.
    record(port)->WriteBusy = during_write ? 1 : 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.size) + (during_write ? " during a write" : ""));
      bridge.device->take_requests();
      const Answer answer = ask(port, kDeviceId, c.size);
      EXPECT_EQ(answer.ok, c.ok);
      EXPECT_EQ(answer.returned, id_length);  // the length it needs when it fails
      if (c.ok) {
        EXPECT_EQ(answer.data, kId);
      } else {
        EXPECT_EQ(answer.error, c.error);
      }
      EXPECT_EQ(bridge.device->take_requests().empty(), during_write);
    }
  }
  record(port)->WriteBusy = 0;
  finish(port);
}

// Nobody has read the ID yet, so the driver holds no copy, and the monitor must stay off the
// bus: a transfer is under way, or a printer out of paper left a stalled write's bytes in the
// bridge.  An empty answer would say the printer has no ID.
TEST_F(PrinterDataTest, TheDeviceIdIsNotReadyWhileTheDriverHoldsNoCopy) {
  struct Case {
    const char* name;
    std::function<void(machine::PluggedBridge&, HANDLE)> hold;
  };
  const Case cases[] = {
      {"during a write", [](machine::PluggedBridge&, HANDLE port) { record(port)->WriteBusy = 1; }},
      {"bytes held by a printer out of paper",
       [this](machine::PluggedBridge& bridge, HANDLE port) {
         bridge.printer->set_paper(false);
         in_program([&] {
           std::vector<BYTE> data(64 * 1024, 0x55);
           DWORD written = 0;
           for (int call = 0; call < 6; ++call) {
             if (!monitor_.pfnWritePort(port, data.data(), static_cast<DWORD>(data.size()), &written)) return;
           }
           ADD_FAILURE() << "WritePort never failed";
         });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [bridge, port] = start_on_new_bridge();
    c.hold(bridge, port);
    const Answer answer = ask(port, kDeviceId, 200);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, static_cast<DWORD>(ERROR_NOT_READY));
    EXPECT_EQ(answer.returned, 0u);
    record(port)->WriteBusy = 0;
    finish(port);
  }
}

TEST_F(PrinterDataTest, TheReadyCheckFailsOnlyOnAPrinterThatIsNotReady) {
  machine::PluggedBridge& bridge = plug();
  load();
  HANDLE port = start();
  EXPECT_TRUE(ask(port, kReadyCheck, 0).ok);
  bridge.printer->set_online(false);  // offline is not "not ready"
  EXPECT_TRUE(ask(port, kReadyCheck, 0).ok);
  bridge.printer->set_online(true);
  bridge.printer->set_power(false);
  const Answer off = ask(port, kReadyCheck, 0);
  EXPECT_FALSE(off.ok);
  EXPECT_EQ(off.returned, 0u);
  finish(port);
}

TEST_F(PrinterDataTest, TheResetControlResetsThePrinter) {
  machine::PluggedBridge& bridge = plug();
  load();
  HANDLE port = start();
  const std::uint64_t before = bridge.printer->resets();
  EXPECT_TRUE(ask(port, kReset, 0).ok);
  EXPECT_EQ(bridge.printer->resets(), before + 1);
  // After the reset the printer takes data again.
  in_program([&] {
    BYTE data[] = "after";
    DWORD written = 0;
    EXPECT_TRUE(monitor_.pfnWritePort(port, data, 5, &written));
  });
  finish(port);
  machine_.advance(sim::milliseconds(50));
  const std::vector<std::uint8_t> printed = bridge.printer->take_output();
  EXPECT_EQ(std::string(printed.begin(), printed.end()), "after");
}

TEST_F(PrinterDataTest, OtherControlsGoToTheDriver) {
  plug();
  load();
  HANDLE port = start();
  const Answer status = ask(port, kPortStatus, 1);
  EXPECT_TRUE(status.ok);
  EXPECT_EQ(status.returned, 1u);
  finish(port);
}

TEST_F(PrinterDataTest, NoDataWithoutADocument) {
  plug();
  load();
  HANDLE port = nullptr;
  in_program([&] {
    port = open_port();
  });
  EXPECT_FALSE(ask(port, kDeviceId, 64).ok);
  in_program([&] { EXPECT_TRUE(monitor_.pfnClosePort(port)); });
}

}  // namespace
}  // namespace monitor_test
