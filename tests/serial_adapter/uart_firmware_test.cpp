/*
 * Tests the UART firmware's vendor control requests and its interrupt messages on a configured
 * adapter. Each test drives requests through vendor_out or control, then checks the firmware's
 * accessors, the drained interrupt messages and the ready signals. The cases cover the divisor and
 * line control registers, modem control, single characters, modem status deltas, how messages
 * queue, and stalls on malformed requests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/serial_adapter/uart_test_fixture.h"

namespace devices::testing {
namespace {

using usb::Handshake;
using UartFirmwareTest = UartAdapterTest;

// The four payload bytes are a little-endian divisor, and the baud is 115200 divided by it with
// the remainder dropped. For example, 7 gives 115200 / 7 = 16457.14, so 16457, and 0x900 = 2304
// gives exactly 50.
TEST_F(UartFirmwareTest, DivisorSetsTheBaudRate) {
  EXPECT_EQ(uart.baud(), 0u);  // nothing set yet
  struct Case {
    Bytes payload;
    std::uint32_t divisor, baud;
  };
  const Case cases[] = {
      {{0x0C, 0, 0, 0}, 12, 9600},
      {{0x01, 0, 0, 0}, 1, 115200},
      {{0x00, 0x09, 0, 0}, 0x900, 50},
      {{0x07, 0, 0, 0}, 7, 16457},  // not a standard rate: rounded down
      {{0x00, 0, 0x01, 0}, 0x10000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.divisor);
    ASSERT_EQ(vendor_out(kVendorSetDivisor, c.payload).handshake, Handshake::Ack);
    EXPECT_EQ(uart.divisor(), c.divisor);
    EXPECT_EQ(uart.baud(), c.baud);
    // Each iteration expects only its own request, so take_requests must also empty the record it
    // returns.
    EXPECT_EQ(adapter.take_requests(), (std::vector<VendorRequest>{{kVendorSetDivisor, false, c.payload}}));
  }
}

TEST_F(UartFirmwareTest, LineControlSetsFramingAndBreak) {
  EXPECT_EQ(uart.framing(), "8N1");
  struct Case {
    std::uint8_t lcr;
    const char* framing;
    bool break_on;
  };
  // The table follows the 16550 line control layout. Take 0x1A = 0b00011010: the low bits 10 give
  // 7 data bits, bit 3 turns parity on and bit 4 makes it even, so 7E1. In 0x3B, bit 5 (stick)
  // turns even parity into space, giving 8S1. Bit 6 turns break on and leaves the framing
  // unchanged, so 0x43 is 8N1.
  const Case cases[] = {
      {0x03, "8N1", false}, {0x1A, "7E1", false},  {0x0E, "7O2", false}, {0x04, "5N1.5", false},
      {0x05, "6N2", false}, {0x3B, "8S1", false},  {0x2F, "8M2", false}, {0x43, "8N1", true},
      {0x5C, "5E1.5", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.lcr});
    ASSERT_EQ(vendor_out(kVendorSetLineControl, {c.lcr}).handshake, Handshake::Ack);
    EXPECT_EQ(uart.line_control(), c.lcr);
    EXPECT_EQ(uart.framing(), c.framing);
    EXPECT_EQ(uart.break_on(), c.break_on);
  }
}

TEST_F(UartFirmwareTest, ModemControlDrivesDtrAndRts) {
  struct Case {
    std::uint8_t mcr;
    bool dtr, rts;
  };
  // Only bit 0 (DTR) and bit 1 (RTS) drive the lines. The extra bit 3 in 0x0B still shows in
  // modem_control, which returns the whole byte.
  const Case cases[] = {{0x0B, true, true}, {0x01, true, false}, {0x0A, false, true}, {0x00, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.mcr});
    ASSERT_EQ(vendor_out(kVendorSetModemControl, {c.mcr}).handshake, Handshake::Ack);
    EXPECT_EQ(uart.modem_control(), c.mcr);
    EXPECT_EQ(uart.dtr(), c.dtr);
    EXPECT_EQ(uart.rts(), c.rts);
  }
}

// A pending count of 4 is 'b', 'c' and the two single characters. 'a' is already on the line and
// is not counted. Each byte reaches the plug at the end of its own character time, so the k-th
// arrives at k times t.
TEST_F(UartFirmwareTest, SingleCharactersGoOntoTheLineAheadOfBufferedData) {
  RecordingPlug plug;
  PluggedIn plugged(uart, plug);
  set_line(adapter, 1, 0x03);
  ASSERT_EQ(send_packet({'a', 'b', 'c'}), Handshake::Ack);  // 'a' starts at once
  ASSERT_EQ(vendor_out(kVendorSendChar, {0x13}).handshake, Handshake::Ack);
  ASSERT_EQ(vendor_out(kVendorSendChar, {0x11}).handshake, Handshake::Ack);
  EXPECT_EQ(uart.transmit_pending(), 4u);
  run_for(sim::seconds(1));
  EXPECT_EQ(plug.bytes, (Bytes{'a', 0x13, 0x11, 'b', 'c'}));
  const sim::VTime t = character();
  EXPECT_EQ(plug.times, (std::vector<sim::VTime>{t, 2 * t, 3 * t, 4 * t, 5 * t}));
  EXPECT_EQ(uart.transmit_pending(), 0u);
}

TEST_F(UartFirmwareTest, ModemStatusReadClearsTheDeltas) {
  uart.set_line_status(kMsrCts | kMsrDsr);
  uart.set_line_status(kMsrDsr | kMsrDcd);  // the deltas of both changes add up
  // The unread first report is replaced by the second, which holds all it said.
  EXPECT_EQ(drain_messages(), (std::vector<Bytes>{{0xAB, kMessageModemStatus}}));
  EXPECT_EQ(modem_status_request().data, Bytes{0xAB});
  // The first read cleared the deltas, so only the lines (0xA0) remain.
  EXPECT_EQ(modem_status_request().data, Bytes{0xA0});
  EXPECT_EQ(uart.modem_status(), 0xA0);
  const std::vector<VendorRequest> expected{{kVendorGetModemStatus, true, {0xAB}}, {kVendorGetModemStatus, true, {0xA0}}};
  EXPECT_EQ(adapter.take_requests(), expected);
}

TEST_F(UartFirmwareTest, LineChangeSendsOneModemStatusMessage) {
  struct Case {
    std::uint8_t before, after;
    int message;  // the status byte of the one type-0 message, or -1 for none
  };
  // For 0x50 to 0xA0, CTS and RI drop while DSR and DCD rise. That gives 0xA0 plus 0x01, 0x02,
  // 0x04 and 0x08, which is 0xAF. A rising RI sets no delta bit.
  const Case cases[] = {
      {0x00, 0x30, 0x33},
      {0x30, 0x30, -1},
      {0x00, 0x0F, -1},  // bits that are not lines are ignored
      {0x10, 0x00, 0x01},
      {0xA0, 0x20, 0x28},
      {0x00, 0x40, 0x40},  // a ring starting flags nothing
      {0x40, 0x00, 0x04},  // a ring ending is the trailing edge
      {0x50, 0xA0, 0xAF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int{c.before} << " -> " << int{c.after});
    // Reading the status clears the deltas, and draining and clearing the signals leaves only what
    // the second change produces.
    uart.set_line_status(c.before);
    modem_status_request();
    drain_messages();
    signals.ready.clear();

    uart.set_line_status(c.after);
    const auto messages = drain_messages();
    if (c.message < 0) {
      EXPECT_TRUE(messages.empty());
      EXPECT_TRUE(signals.ready.empty());
    } else {
      EXPECT_EQ(messages, (std::vector<Bytes>{{static_cast<std::uint8_t>(c.message), kMessageModemStatus}}));
      EXPECT_EQ(signals.ready, Bytes{kInterruptInEndpoint});
    }
  }
}

TEST_F(UartFirmwareTest, UnreadReportsDoNotPileUp) {
  // Nobody reads the pipe: a stop, a start and a stop again, with line changes in between.
  ASSERT_EQ(vendor_out(kVendorSetDivisor, {0x01, 0, 0, 0}).handshake, Handshake::Ack);
  uart.set_line_status(kMsrCts);
  uart.set_line_status(0);
  uart.set_line_status(kMsrDsr);
  const Bytes packet(64, 0x55);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(adapter.out(kBulkOutEndpoint, packet), Handshake::Ack);  // stop
  // At 115200 8N1 one character takes about 86.8 µs, so 12 ms sends enough to bring the buffer to
  // half full or below.
  run_for(sim::milliseconds(12));  // 128 left: start
  for (int i = 0; i < 2; ++i) ASSERT_EQ(adapter.out(kBulkOutEndpoint, packet), Handshake::Ack);  // stop
  const std::vector<Bytes> expected{
      {0x23, kMessageModemStatus}, {0x00, kMessageStartOutput}, {0x00, kMessageStopOutput}};
  // The first stop does not survive in the queue. Only the merged status, the start and the later
  // stop are read, while the endpoint was signalled three times.
  EXPECT_EQ(drain_messages(), expected);
  EXPECT_EQ(std::count(signals.ready.begin(), signals.ready.end(), kInterruptInEndpoint), 3);
}

TEST_F(UartFirmwareTest, InjectedMessagesQueueBehindLineChanges) {
  uart.set_line_status(kMsrCts);
  uart.send_message(kMessageStopOutput);
  uart.send_message(9, 0xAB);  // any type goes out as it is
  EXPECT_EQ(signals.ready, Bytes(3, kInterruptInEndpoint));
  // An injected message reads back as its data byte followed by its type, behind the status report
  // that was already queued.
  const std::vector<Bytes> expected{{0x11, kMessageModemStatus}, {0x00, kMessageStopOutput}, {0xAB, 9}};
  EXPECT_EQ(drain_messages(), expected);
  EXPECT_EQ(adapter.in(kInterruptInEndpoint, 64).handshake, Handshake::Nak);
  EXPECT_EQ(adapter.in(kBulkInEndpoint, 64).handshake, Handshake::Nak);  // the data path stays quiet
}

TEST_F(UartFirmwareTest, RequestsOfAnotherShapeStallAndChangeNothing) {
  struct Case {
    std::uint8_t type, request;
    std::uint16_t value, index, length;
    Bytes data;
  };
  const Case cases[] = {
      {0x40, 3, 0, 0, 1, {0x01}},                 // not a request of this firmware
      {0xC0, 9, 0, 0, 1, {}},                     //
      {0xC0, kVendorSetDivisor, 0, 0, 4, {}},     // wrong direction
      {0x40, kVendorGetModemStatus, 0, 0, 1, {0x00}},
      {0x40, kVendorSetDivisor, 0, 0, 2, {0x0C, 0x00}},  // wrong length
      {0x40, kVendorSetLineControl, 0, 0, 0, {}},
      {0xC0, kVendorGetModemStatus, 0, 0, 2, {}},
      {0x40, kVendorSetModemControl, 0, 0, 1, {}},  // the data stage is missing
      {0x40, kVendorSetLineControl, 1, 0, 1, {0x1A}},  // value and index are always 0
      {0x40, kVendorSendChar, 0, 1, 1, {0x41}},
  };
  // Setting CTS leaves a delta pending, and any modem status read that was wrongly accepted would
  // clear it.
  uart.set_line_status(kMsrCts);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int{c.type} << " " << int{c.request});
    const auto result = control(setup(c.type, c.request, c.value, c.index, c.length), c.data);
    EXPECT_EQ(result.handshake, Handshake::Stall);
    EXPECT_TRUE(result.data.empty());
  }
  EXPECT_EQ(uart.divisor(), 0u);
  EXPECT_EQ(uart.framing(), "8N1");
  EXPECT_EQ(uart.modem_control(), 0);
  EXPECT_EQ(uart.transmit_pending(), 0u);  // no character was queued for the line
  EXPECT_EQ(uart.modem_status(), kMsrCts | kMsrDeltaCts);  // no read cleared the delta
  // Stalled requests are not recorded either.
  EXPECT_TRUE(adapter.take_requests().empty());
}

}  // namespace
}  // namespace devices::testing
