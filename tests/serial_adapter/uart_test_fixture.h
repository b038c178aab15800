// An adapter running its own UART firmware, configured, on a virtual clock, with helpers for its
// vendor requests, its pipes and its line.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "devices/serial_adapter/descriptors.h"
#include "devices/serial_adapter/null_modem_cable.h"
#include "devices/serial_adapter/uart_firmware.h"
#include "platform/sim/scheduler.h"
#include "tests/serial_adapter/adapter_fixture.h"

namespace devices::testing {

inline usb::ControlResult vendor_out(SerialAdapter& adapter, std::uint8_t request, const Bytes& data) {
  return adapter.control(setup(0x40, request, 0, 0, static_cast<std::uint16_t>(data.size())), data);
}

// Divisor (115200 / baud) and line control register, as the host driver sets them.
inline void set_line(SerialAdapter& adapter, std::uint32_t divisor, std::uint8_t lcr) {
  const Bytes payload{static_cast<std::uint8_t>(divisor), static_cast<std::uint8_t>(divisor >> 8),
                      static_cast<std::uint8_t>(divisor >> 16), static_cast<std::uint8_t>(divisor >> 24)};
  ASSERT_EQ(vendor_out(adapter, kVendorSetDivisor, payload).handshake, usb::Handshake::Ack);
  ASSERT_EQ(vendor_out(adapter, kVendorSetLineControl, {lcr}).handshake, usb::Handshake::Ack);
}

// The interrupt messages waiting on the pipe, in order.
inline std::vector<Bytes> drain_messages(SerialAdapter& adapter) {
  std::vector<Bytes> messages;
  for (auto packet = adapter.in(kInterruptInEndpoint, 64); packet.handshake == usb::Handshake::Ack;
       packet = adapter.in(kInterruptInEndpoint, 64)) {
    messages.push_back(packet.data);
  }
  return messages;
}

// Everything waiting on the bulk IN pipe, read in full packets until the adapter NAKs.
inline Bytes read_all(SerialAdapter& adapter) {
  Bytes data;
  for (auto packet = adapter.in(kBulkInEndpoint, kDataMaxPacket); packet.handshake == usb::Handshake::Ack;
       packet = adapter.in(kBulkInEndpoint, kDataMaxPacket)) {
    data.insert(data.end(), packet.data.begin(), packet.data.end());
  }
  return data;
}

// Something plugged into a line that notes what the adapter does to it.
struct RecordingPlug : LinePlug {
  void transmitted(std::uint8_t byte, const LineFormat& format) override {
    bytes.push_back(byte);
    formats.push_back(format);
    times.push_back(sim::Scheduler::current().now());
  }
  void output_lines(bool dtr, bool rts) override {
    events.push_back(std::string("dtr=") + (dtr ? "1" : "0") + " rts=" + (rts ? "1" : "0"));
  }
  void plugged(bool in) override { events.emplace_back(in ? "in" : "out"); }

  Bytes bytes;
  std::vector<LineFormat> formats;
  std::vector<sim::VTime> times;
  std::vector<std::string> events;
};

// Keeps a plug in a connector for a scope, and pulls it out before the plug goes away (a firmware
// tells its plug when it is destroyed, so the plug must not go first).
class PluggedIn {
 public:
  PluggedIn(UartFirmware& uart, LinePlug& plug) : uart_(uart) { uart_.plug(&plug); }
  ~PluggedIn() { uart_.plug(nullptr); }
  PluggedIn(const PluggedIn&) = delete;
  PluggedIn& operator=(const PluggedIn&) = delete;

 private:
  UartFirmware& uart_;
};

// The virtual clock comes first so that it outlives every device that schedules work on it.
struct VirtualClock {
  sim::Scheduler scheduler{1};
  void run_for(sim::VTime duration) { scheduler.run_until(scheduler.now() + duration); }
};

class UartAdapterTest : protected VirtualClock, public AdapterTest {
 protected:
  UartAdapterTest() : AdapterTest({}, std::make_unique<UartFirmware>()), uart(*adapter.firmware_as<UartFirmware>()) {}
  void SetUp() override { configure(); }

  usb::ControlResult vendor_out(std::uint8_t request, const Bytes& data) {
    return testing::vendor_out(adapter, request, data);
  }
  usb::ControlResult modem_status_request() { return control(setup(0xC0, kVendorGetModemStatus, 0, 0, 1)); }
  usb::ControlResult vendor_out(SerialAdapter& other, std::uint8_t request, const Bytes& data) {
    return testing::vendor_out(other, request, data);
  }
  std::vector<Bytes> drain_messages() { return testing::drain_messages(adapter); }
  std::vector<Bytes> drain_messages(SerialAdapter& other) { return testing::drain_messages(other); }
  usb::Handshake send_packet(const Bytes& packet) { return adapter.out(kBulkOutEndpoint, packet); }
  // The time one character takes at the UART's present framing.
  sim::VTime character() const { return character_time(uart.format()); }

  UartFirmware& uart;
};

// Another configured adapter with the UART firmware, for the far end of a cable.
struct FarAdapter {
  FarAdapter() {
    adapter.attached(signals);
    EXPECT_EQ(adapter.control(setup(0x00, 9, 1), {}).handshake, usb::Handshake::Ack);
  }
  RecordingSignals signals;
  SerialAdapter adapter{{}, std::make_unique<UartFirmware>()};
  UartFirmware& uart{*adapter.firmware_as<UartFirmware>()};
};

// Another such adapter at the far end of a null-modem cable from `near`, plugged in at both ends
// while it lives.
struct CabledFarAdapter {
  explicit CabledFarAdapter(UartFirmware& near)
      : cable(near.line_port(), far.uart.line_port()), near_in(near, cable.end_a()), far_in(far.uart, cable.end_b()) {}
  FarAdapter far;
  NullModemCable cable;
  PluggedIn near_in;
  PluggedIn far_in;
};

}  // namespace devices::testing
