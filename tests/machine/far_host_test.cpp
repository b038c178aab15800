// A second host driving an adapter straight at its USB pipes: it sets the UART, moves bytes both
// ways through the adapter's line, holds its output on XOFF from the line, and stops cleanly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "devices/serial_adapter/scripted_peer.h"
#include "devices/serial_adapter/serial_adapter.h"
#include "devices/serial_adapter/uart_firmware.h"
#include "machine/far_host.h"
#include "machine/machine.h"

namespace {

class FarHostTest : public ::testing::Test {
 protected:
  FarHostTest()
      : folder_(std::filesystem::temp_directory_path() /
                ("krl-far-host-test-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::remove_all(folder_);
  }
  // The test body, and the Machine inside it, has finished before this destructor runs, so the
  // folder is no longer in use when it is deleted.
  ~FarHostTest() override { std::filesystem::remove_all(folder_); }

  // Only the folder is set; every other machine option keeps its default.
  machine::MachineOptions options() const {
    machine::MachineOptions o;
    o.folder = folder_;
    return o;
  }

  std::filesystem::path folder_;
};

using Bytes = std::vector<std::uint8_t>;

TEST_F(FarHostTest, SetsTheUartMovesBytesBothWaysAndHoldsOnXoff) {
  machine::Machine m(options());
  ASSERT_TRUE(m.run("test", [&] {
    // No COM port is bound to the adapter: its driver leaves the data pipes alone.
    const machine::PluggedSerialAdapter& adapter = m.plug_serial({});
    devices::UartFirmware& uart = *machine::Machine::uart(adapter);
    devices::ScriptedPeer& peer = m.line_peer(adapter.name);
    sim::Scheduler& s = m.scheduler();
    // settle gives the adapter, the peer and the host 50 ms of scheduler time to move bytes before
    // each check reads the results.
    const auto settle = [&] { s.sleep_for(sim::milliseconds(50)); };

    machine::FarHost host(m.host_controller(), adapter.address);
    ASSERT_TRUE(host.set_uart(2, 0x1B, 0x0B));  // 57600 baud, 8E1, DTR RTS OUT2
    EXPECT_EQ(uart.baud(), 57600U);
    EXPECT_EQ(uart.framing(), "8E1");
    EXPECT_TRUE(uart.dtr() && uart.rts());
    // The UART is set before start, so the exchange below runs at 57600 baud, 8E1, as just
    // checked.
    host.start();

    const Bytes out{'h', 'e', 'l', 'l', 'o'};
    host.send(out);
    peer.send(Bytes{'w', 'o', 'r', 'l', 'd'});
    settle();
    EXPECT_EQ(peer.take_received(), out);
    EXPECT_EQ(host.take_received(), (Bytes{'w', 'o', 'r', 'l', 'd'}));
    // Zero pending means all five bytes of out left the host; nothing was held back.
    EXPECT_EQ(host.pending(), 0U);

    // An XOFF from the line holds the host: the next five bytes stay pending and the peer gets
    // none of them until XON.
    peer.send(Bytes{devices::kXoff});
    settle();
    EXPECT_TRUE(host.held());
    host.send(out);
    settle();
    EXPECT_EQ(host.pending(), out.size());
    EXPECT_TRUE(peer.take_received().empty());

    peer.send(Bytes{devices::kXon});
    settle();
    EXPECT_FALSE(host.held());
    EXPECT_EQ(host.pending(), 0U);
    EXPECT_EQ(peer.take_received(), out);
    // The host still receives the XOFF and XON bytes themselves, after "world" was taken earlier.
    EXPECT_EQ(host.take_received(), (Bytes{devices::kXoff, devices::kXon}));

    // After stop, no failure means the whole exchange ran without an error being reported.
    host.stop();
    EXPECT_FALSE(host.failure().has_value());
    // Stopped: nothing more is read from the adapter.
    peer.send(Bytes{'x'});
    settle();
    // The 'x' the peer sent after stop never shows up in the host's received bytes.
    EXPECT_TRUE(host.take_received().empty());
  }));
}

TEST_F(FarHostTest, AnAdapterThatRefusesItsSettingsOrLeavesIsReported) {
  machine::Machine m(options());
  ASSERT_TRUE(m.run("test", [&] {
    machine::PluggedSerialAdapter& adapter = m.plug_serial({});
    machine::FarHost host(m.host_controller(), adapter.address);
    // Each arming covers only the next single request: a stall first, then a request that is never
    // answered; the third set_uart gets through.
    adapter.device->fail_next_requests(devices::PipeFailure::Stall, 1);
    EXPECT_FALSE(host.set_uart(1, 0x03, 0x0B));
    adapter.device->fail_next_requests(devices::PipeFailure::Never, 1);
    EXPECT_FALSE(host.set_uart(1, 0x03, 0x0B)) << "a request never answered is given up";
    EXPECT_TRUE(host.set_uart(1, 0x03, 0x0B));

    host.start();
    // The 100 bytes give the host data to send at the moment the adapter leaves.
    host.send(Bytes(100, 'a'));
    // unplug is handed a copy of the name rather than a string held in the adapter record it
    // removes.
    const std::string name = adapter.name;
    m.unplug(name);
    m.scheduler().sleep_for(sim::milliseconds(10));
    EXPECT_TRUE(host.failure().has_value());
    // stop is still called after a failure has been reported.
    host.stop();
  }));
}

}  // namespace
