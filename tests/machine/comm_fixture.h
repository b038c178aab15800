// A fresh machine with one serial adapter (its own UART, its scripted peer on the line) numbered
// COM5, the port object for it, and an application's thread to make comm calls from.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/serial_adapter/scripted_peer.h"
#include "devices/serial_adapter/uart_firmware.h"
#include "machine/machine.h"
#include "platform/vcomm/comm_file.h"
#include "platform/vcomm/win32_comm.h"

namespace comm_test {


inline constexpr const char* kAdapter = "s1";

// Line settings at `baud` with DTR and RTS on.
_WIN32DCB line(ULONG baud, UCHAR byte_size = 8, UCHAR parity = NOPARITY, UCHAR stop_bits = ONESTOPBIT);
_COMMTIMEOUTS read_timeouts(ULONG interval, ULONG multiplier, ULONG constant);
// `count` bytes that are never XON or XOFF (the line's flow control would take them for its own).
std::vector<std::uint8_t> pattern(std::size_t count, std::uint8_t seed = 0);

class CommTest : public ::testing::Test {
 protected:
  CommTest();
  ~CommTest() override;

  machine::Machine& m() { return *machine_; }
  sim::Scheduler& scheduler() { return machine_->scheduler(); }
  sim::VTime now() { return machine_->scheduler().now(); }
  devices::ScriptedPeer& peer() { return machine_->line_peer(kAdapter); }
  devices::UartFirmware& uart() { return machine_->uart_of(kAdapter); }

  // Runs `body` on a simulated thread, as the application's; fails the test when it does not end.
  void app(const std::function<void()>& body, sim::VTime limit = sim::seconds(120));
  // Opens COM5 (on the calling simulated thread) with the line at `baud` 8N1, DTR and RTS on;
  // fails the test when it does not open.
  std::unique_ptr<vcomm::CommFile> open_com5(ULONG baud = 115200);
  // Opens COM5 in `file_` from a thread of its own.
  void open_file(ULONG baud = 115200);
  // The peer sends `bytes` at `when` (virtual time).
  void peer_sends_at(sim::VTime when, std::vector<std::uint8_t> bytes);

  std::filesystem::path folder_;
  std::unique_ptr<machine::Machine> machine_;
  std::unique_ptr<vcomm::CommFile> file_;
};

}  // namespace comm_test
