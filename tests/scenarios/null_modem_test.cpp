// Two adapters joined by a null-modem cable, driven by a krlbay script on a machine in this
// process.  Only one COM port exists, so what reaches the far adapter is checked in its UART and
// through its own device object.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "app/commands/commands.h"
#include "app/script/runner.h"
#include "app/script/session.h"
#include "devices/serial_adapter/control_protocol.h"
#include "devices/serial_adapter/uart_firmware.h"
#include "machine/machine.h"

namespace {

namespace fs = std::filesystem;

class NullModemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("krl_null_modem_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    machine::MachineOptions options;
    options.folder = dir_;
    machine_ = std::make_unique<machine::Machine>(options);
    session_ = std::make_unique<app::Session>(machine_.get(), 1);
  }
  void TearDown() override {
    // The driver may use the session's queues until the port object goes with the machine.
    machine_->shut_down();
    session_.reset();
    machine_.reset();
    fs::remove_all(dir_);
  }

  // Runs script lines; returns their output.
  std::string script(const std::string& lines) {
    std::istringstream in(lines);
    std::ostringstream out;
    EXPECT_EQ(app::run_script(in, app::script_commands(), *session_, out), app::kExitOk) << out.str();
    return out.str();
  }

  devices::UartFirmware& uart(const std::string& name) {
    return *machine::Machine::uart(*machine_->find_serial(name));
  }

  // What the far adapter's own host would send it: one vendor request to its UART.
  void vendor_request(const std::string& name, std::uint8_t request, std::vector<std::uint8_t> data) {
    devices::UartFirmware& firmware = uart(name);
    machine_->run("far host", [&] {
      const USB_SETUP_PACKET setup{0x40, request, 0, 0, static_cast<USHORT>(data.size())};
      firmware.vendor_request(setup, data);
    });
  }

  fs::path dir_;
  std::unique_ptr<machine::Machine> machine_;
  std::unique_ptr<app::Session> session_;
};

TEST_F(NullModemTest, ModemLinesAndDataCrossTheCable) {
  script(R"(plug serial portnumber=5
plug serial
line s1 plug nullmodem s2
createport COM5
open COM5
)");
  EXPECT_EQ(machine_->line_plug("s1"), machine::LinePlugKind::NullModem);
  EXPECT_EQ(machine_->line_plug("s2"), machine::LinePlugKind::NullModem);
  EXPECT_EQ(machine_->null_modem_partner("s1"), machine_->find_serial("s2"));
  EXPECT_EQ(machine_->null_modem_partner("s2"), machine_->find_serial("s1"));
  EXPECT_EQ(uart("s2").modem_status() & 0xF0, 0);

  // The COM port's settings raise DTR and RTS: the far end sees DSR and DCD, and CTS.
  script("setcommstate baud=9600 bytesize=8 parity=0 stopbits=0\nsetup rx=256\n");
  EXPECT_EQ(uart("s2").modem_status() & 0xF0, devices::kMsrCts | devices::kMsrDsr | devices::kMsrDcd);

  // The far adapter, set to the same framing, receives what the port writes.
  vendor_request("s2", devices::kVendorSetDivisor, {12, 0, 0, 0});
  vendor_request("s2", devices::kVendorSetLineControl, {0x03});
  EXPECT_EQ(script("write \"hello\"\nsleep 20ms\n").substr(0, 16), "write: 1 count=5");
  EXPECT_EQ(uart("s2").receive_pending(), 5u);
  EXPECT_EQ(uart("s2").framing_errors(), 0u);
  EXPECT_EQ(script("ioctl s2 0x222010 in=hex:00000000 out=68\n"),
            "ioctl: status=0x00000000 info=9 out=hex:0500000068656C6C6F\n");

  // And the other way: the far adapter's DTR and RTS, and the bytes its host sends.
  EXPECT_EQ(script("modemstatus\n"), "modemstatus: 1 status=0x0\n");
  vendor_request("s2", devices::kVendorSetModemControl, {0x0B});
  EXPECT_EQ(script("modemstatus\nmodemstatus\n"), "modemstatus: 1 status=0xbb\nmodemstatus: 1 status=0xb0\n");
  EXPECT_EQ(script("ioctl s2 0x22200C in=hex:01000000414243 out=4\ntimeouts readconst=50\nread 8\n"),
            "ioctl: status=0x00000000 info=4 out=hex:03000000\ntimeouts: ok\nread: 1 count=3 data=hex:414243\n");
}

// A framing the two ends do not share garbles every character at the far end.
TEST_F(NullModemTest, MismatchedFramingGarblesCharacters) {
  script(R"(plug serial portnumber=5
plug serial
line s2 plug nullmodem s1
createport COM5
open COM5
setcommstate baud=9600 bytesize=8 parity=0 stopbits=0
setup rx=256
)");
  vendor_request("s2", devices::kVendorSetDivisor, {6, 0, 0, 0});  // 19200
  vendor_request("s2", devices::kVendorSetLineControl, {0x03});
  script("write \"abc\"\nsleep 20ms\n");
  EXPECT_EQ(uart("s2").receive_pending(), 0u);
  EXPECT_EQ(uart("s2").framing_errors(), 3u);
}

// Plugging into either end pulls the whole cable; the far end is left with nothing plugged and
// sees no modem line raised.
TEST_F(NullModemTest, PluggingEitherEndPullsTheCable) {
  script(R"(plug serial portnumber=5
plug serial
plug serial
line s1 plug nullmodem s2
createport COM5
open COM5
setcommstate baud=9600
)");
  EXPECT_NE(uart("s2").modem_status() & devices::kMsrCts, 0);
  script("line s2 plug nullmodem s3\n");
  EXPECT_EQ(machine_->line_plug("s1"), machine::LinePlugKind::None);
  EXPECT_EQ(machine_->null_modem_partner("s1"), nullptr);
  EXPECT_EQ(machine_->null_modem_partner("s2"), machine_->find_serial("s3"));
  EXPECT_EQ(uart("s2").modem_status() & 0xF0, 0);

  script("line s3 plug loopback\n");
  EXPECT_EQ(machine_->line_plug("s2"), machine::LinePlugKind::None);
  EXPECT_EQ(machine_->line_plug("s3"), machine::LinePlugKind::Loopback);
  EXPECT_EQ(machine_->null_modem_partner("s3"), nullptr);

  // A cable whose far adapter left the bus stays in: the adapter is unknown now, the cable is not.
  script("line s1 plug nullmodem s3\nunplug s3\n");
  EXPECT_EQ(machine_->line_plug("s1"), machine::LinePlugKind::NullModem);
  EXPECT_EQ(machine_->null_modem_partner("s1"), nullptr);
  EXPECT_THROW(machine_->plug_line("s3", machine::LinePlugKind::Peer), machine::Refused);
}

// Lines exist only on adapters with the UART firmware, and a cable needs two of them.
TEST_F(NullModemTest, PlugsTheMachineRefuses) {
  script("plug serial\n");
  machine::SerialAdapterOptions queued;
  queued.name = "q1";
  queued.firmware = machine::FirmwareKind::Queued;
  machine_->run("plug", [&] { machine_->plug_serial(queued); });
  ASSERT_NE(machine_->find_serial("q1"), nullptr);
  EXPECT_EQ(machine::Machine::uart(*machine_->find_serial("q1")), nullptr);

  const auto refused = [&](const std::function<void()>& call, const std::string& message) {
    try {
      call();
      ADD_FAILURE() << "not refused: " << message;
    } catch (const machine::Refused& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  };
  refused([&] { machine_->plug_line("s9", machine::LinePlugKind::Loopback); }, "no adapter named s9");
  refused([&] { machine_->plug_line("q1", machine::LinePlugKind::Peer); },
          "adapter q1 does not run the UART firmware (its line takes no plug)");
  refused([&] { machine_->line_peer("q1"); }, "adapter q1 does not run the UART firmware (its line takes no plug)");
  refused([&] { machine_->plug_line("s1", machine::LinePlugKind::NullModem, "q1"); },
          "adapter q1 does not run the UART firmware (its line takes no plug)");
  refused([&] { machine_->plug_line("s1", machine::LinePlugKind::NullModem, "s1"); },
          "a null-modem cable joins two adapters, not s1 to itself");
  // Nothing refused changed what s1 has plugged in.
  EXPECT_EQ(machine_->line_plug("s1"), machine::LinePlugKind::Peer);
}

}  // namespace
