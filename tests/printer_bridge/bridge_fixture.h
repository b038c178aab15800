// A bridge with a printer on its cable, driven straight through its usb::Device face as the host
// controller would, on a virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "devices/printer/printer.h"
#include "devices/printer_bridge/printer_bridge.h"
#include "platform/sim/scheduler.h"

namespace devices::testing {

using Bytes = std::vector<std::uint8_t>;

struct RecordingSignals : usb::DeviceSignals {
  void endpoint_ready(std::uint8_t endpoint) override { ready.push_back(endpoint); }
  std::vector<std::uint8_t> ready;
};

inline USB_SETUP_PACKET setup(std::uint8_t type, std::uint8_t request, std::uint16_t value = 0,
                              std::uint16_t index = 0, std::uint16_t length = 0) {
  return {type, request, value, index, length};
}

class BridgeTest : public ::testing::Test {
 protected:
  explicit BridgeTest(BridgeOptions options = {}) : bridge(options) {
    bridge.connect_printer(&printer);
    bridge.attached(signals);
  }

  usb::ControlResult control(const USB_SETUP_PACKET& packet, std::span<const std::uint8_t> data = {}) {
    return bridge.control(packet, data);
  }
  usb::Handshake request(const USB_SETUP_PACKET& packet) { return control(packet).handshake; }
  // Configuration 1 and the alternate setting the driver uses.
  void configure(std::uint16_t setting = 2) {
    ASSERT_EQ(request(setup(0x00, USB_REQUEST_SET_CONFIGURATION, 1)), usb::Handshake::Ack);
    ASSERT_EQ(request(setup(0x01, USB_REQUEST_SET_INTERFACE, setting, 0)), usb::Handshake::Ack);
  }

  usb::ControlResult read_registers(std::uint16_t length = 7) { return control(setup(0xC0, kReadRegisters, 0, 0, length)); }
  usb::Handshake write_register(std::uint8_t reg, std::uint8_t value) {
    return request(setup(0x40, kWriteRegister, static_cast<std::uint16_t>(reg << 8 | value)));
  }
  // GET_DEVICE_ID as the host controller runs it: NAKed while the bridge reads the ID over the
  // cable, tried again once the bridge says it may be.
  usb::ControlResult device_id(std::uint16_t length = 256) {
    const auto packet = setup(0xA1, kGetDeviceId, 0, 0, length);
    auto result = control(packet);
    if (result.handshake != usb::Handshake::Nak) return result;
    signals.ready.clear();
    const bool told = scheduler.run_while_not([&] { return !signals.ready.empty(); }, scheduler.now() + sim::seconds(1));
    EXPECT_TRUE(told);
    return control(packet);
  }

  // Bulk OUT in packets of 64 until the bridge NAKs; returns the bytes it took.
  std::size_t send(std::span<const std::uint8_t> data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const auto packet = data.subspan(sent, std::min<std::size_t>(64, data.size() - sent));
      if (bridge.out(kBridgeBulkOut, packet) != usb::Handshake::Ack) break;
      sent += packet.size();
    }
    return sent;
  }
  void run_for(sim::VTime duration) { scheduler.run_until(scheduler.now() + duration); }

  sim::Scheduler scheduler{1};
  Printer printer;
  RecordingSignals signals;
  PrinterBridge bridge;
};

}  // namespace devices::testing
