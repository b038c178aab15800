#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "devices/serial_adapter/loopback_plug.h"
#include "tests/serial_adapter/uart_test_fixture.h"

namespace devices::testing {
namespace {

using usb::Handshake;

class UartLineTest : public UartAdapterTest {
 protected:
  ~UartLineTest() override { uart.plug(nullptr); }
  LoopbackPlug loopback{uart.line_port()};
};

Bytes pattern(std::size_t n) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return bytes;
}

TEST_F(UartLineTest, CharacterTimeFollowsBaudAndFraming) {
  struct Case {
    std::uint32_t divisor;
    std::uint8_t lcr;
    sim::VTime ticks;  // 100 ns each, rounded up
  };
  const Case cases[] = {
      {1, 0x03, 869},        // 8N1 at 115200: 10 bits, 868.06
      {1, 0x0B, 955},        // 8O1: 11 bits
      {12, 0x1E, 11459},     // 7E2 at 9600: 11 bits, 11458.3
      {0x900, 0x04, 1'500'000},  // 5N1.5 at 50: 7.5 bits exactly
      {0x900, 0x3C, 1'700'000},  // 5S1.5: 8.5 bits
      {3, 0x2F, 3125},       // 8M2 at 38400: 12 bits, exactly
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.divisor << " " << int{c.lcr});
    set_line(adapter, c.divisor, c.lcr);
    EXPECT_EQ(uart.format().baud, uart.baud());
    EXPECT_EQ(character(), c.ticks);
  }
  EXPECT_EQ(character_time(LineFormat{}), 0);  // no baud, no time
}

TEST_F(UartLineTest, LoopbackCarriesEachCharacterInItsLineTime) {
  set_line(adapter, 1, 0x03);
  uart.plug(&loopback);
  const Bytes sent = pattern(100);
  ASSERT_EQ(send_packet(Bytes(sent.begin(), sent.begin() + 64)), Handshake::Ack);
  ASSERT_EQ(send_packet(Bytes(sent.begin() + 64, sent.end())), Handshake::Ack);
  const sim::VTime start = scheduler.now();
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{57}, std::size_t{99}, std::size_t{100}}) {
    SCOPED_TRACE(n);
    scheduler.run_until(start + static_cast<sim::VTime>(n) * character());
    EXPECT_EQ(uart.receive_pending(), n);
    EXPECT_EQ(uart.transmit_pending(), n == 100 ? 0 : 99 - n);  // one character is on the line
  }
  EXPECT_EQ(signals.ready, Bytes{kBulkInEndpoint});  // once, when the buffer stopped being empty
  EXPECT_EQ(adapter.in(kBulkInEndpoint, 64).data, Bytes(sent.begin(), sent.begin() + 64));
  EXPECT_EQ(adapter.in(kBulkInEndpoint, 64).data, Bytes(sent.begin() + 64, sent.end()));
  EXPECT_EQ(adapter.in(kBulkInEndpoint, 64).handshake, Handshake::Nak);
  EXPECT_EQ(uart.framing_errors(), 0u);
  EXPECT_EQ(uart.overruns(), 0u);
}

TEST_F(UartLineTest, NothingMovesWithoutABaudOrDuringABreak) {
  uart.plug(&loopback);
  ASSERT_EQ(send_packet({1, 2, 3}), Handshake::Ack);
  run_for(sim::seconds(1));
  EXPECT_EQ(uart.transmit_pending(), 3u);

  ASSERT_EQ(vendor_out(kVendorSetLineControl, {0x43}).handshake, Handshake::Ack);
  set_line(adapter, 12, 0x43);  // a baud, but the line is held in break
  run_for(sim::seconds(1));
  EXPECT_EQ(uart.transmit_pending(), 3u);

  set_line(adapter, 12, 0x03);
  run_for(3 * character());
  EXPECT_EQ(read_all(adapter), (Bytes{1, 2, 3}));

  uart.plug(nullptr);  // what goes out on an open connector is lost
  ASSERT_EQ(send_packet({4, 5}), Handshake::Ack);
  run_for(2 * character());
  EXPECT_EQ(uart.transmit_pending(), 0u);
  EXPECT_EQ(uart.receive_pending(), 0u);
}

TEST_F(UartLineTest, ReceiverDropsCharactersFramedDifferentlyAndMasksDataBits) {
  set_line(adapter, 12, 0x1A);  // 9600 7E1
  const LineFormat own = uart.format();
  struct Case {
    const char* what;
    LineFormat format;
  };
  const Case mismatches[] = {
      {"baud", {19200, 7, 'E', 2}},
      {"data bits", {9600, 8, 'E', 2}},
      {"parity", {9600, 7, 'O', 2}},
  };
  std::uint64_t errors = 0;
  for (const auto& c : mismatches) {
    SCOPED_TRACE(c.what);
    uart.line_port().receive('A', c.format);
    EXPECT_EQ(uart.framing_errors(), ++errors);
    EXPECT_EQ(uart.receive_pending(), 0u);
  }
  uart.line_port().receive(0xC1, own);  // the eighth bit is not on a 7-bit line
  uart.line_port().receive('B', {9600, 7, 'E', 4});  // the receiver checks one stop bit only
  EXPECT_EQ(read_all(adapter), (Bytes{0x41, 'B'}));
  EXPECT_EQ(uart.framing_errors(), errors);
}

TEST_F(UartLineTest, FullTransmitBufferRefusesPacketsAndStopsTheHostUntilHalfEmpty) {
  const Bytes packet = pattern(64);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(send_packet(packet), Handshake::Ack);
  EXPECT_TRUE(drain_messages().empty());  // one more packet still fits
  ASSERT_EQ(send_packet(packet), Handshake::Ack);
  EXPECT_EQ(drain_messages(), (std::vector<Bytes>{{0, kMessageStopOutput}}));
  EXPECT_EQ(send_packet({0x55}), Handshake::Nak);  // not even one byte more
  EXPECT_EQ(uart.transmit_pending(), 256u);

  set_line(adapter, 1, 0x03);  // character k leaves the buffer at k character times
  signals.ready.clear();
  const sim::VTime start = scheduler.now();
  // The host may hear of room as late as just before its next frame, unless something looks
  // sooner: reading the buffer is a look.
  scheduler.run_until(start + 62 * character());
  EXPECT_EQ(uart.transmit_pending(), 193u);
  EXPECT_TRUE(signals.ready.empty());
  scheduler.run_until(start + 63 * character());  // 192 left: a whole packet fits again
  EXPECT_EQ(uart.transmit_pending(), 192u);
  EXPECT_EQ(signals.ready, Bytes{kBulkOutEndpoint});
  EXPECT_TRUE(drain_messages().empty());
  scheduler.run_until(start + 126 * character());
  EXPECT_TRUE(drain_messages().empty());
  scheduler.run_until(start + 127 * character());  // 128 left: half empty
  EXPECT_EQ(drain_messages(), (std::vector<Bytes>{{0, kMessageStartOutput}}));

  EXPECT_EQ(send_packet(packet), Handshake::Ack);
  EXPECT_TRUE(drain_messages().empty());  // 192 bytes: room for a packet, so no stop
  run_for(sim::seconds(1));
  EXPECT_EQ(uart.transmit_pending(), 0u);
  EXPECT_EQ(std::count(signals.ready.begin(), signals.ready.end(), kBulkOutEndpoint), 1);
}

TEST_F(UartLineTest, FillingReceiveBufferAsksForXoffThenXonAndCountsOverruns) {
  set_line(adapter, 1, 0x03);
  const LineFormat own = uart.format();
  const Bytes incoming = pattern(300);
  for (std::size_t i = 0; i < 191; ++i) uart.line_port().receive(incoming[i], own);
  EXPECT_TRUE(drain_messages().empty());
  for (std::size_t i = 191; i < incoming.size(); ++i) uart.line_port().receive(incoming[i], own);
  EXPECT_EQ(drain_messages(), (std::vector<Bytes>{{0, kMessageSendXoff}}));  // once, at 192
  EXPECT_EQ(uart.receive_pending(), 256u);
  EXPECT_EQ(uart.overruns(), 44u);
  EXPECT_EQ(std::count(signals.ready.begin(), signals.ready.end(), kBulkInEndpoint), 1);

  Bytes read;
  for (int packet = 0; packet < 3; ++packet) {
    EXPECT_TRUE(drain_messages().empty());  // still above 64
    const auto in = adapter.in(kBulkInEndpoint, 64);
    read.insert(read.end(), in.data.begin(), in.data.end());
  }
  EXPECT_EQ(drain_messages(), (std::vector<Bytes>{{0, kMessageSendXon}}));  // down to 64
  const Bytes rest = read_all(adapter);
  read.insert(read.end(), rest.begin(), rest.end());
  EXPECT_EQ(read, Bytes(incoming.begin(), incoming.begin() + 256));  // the overruns lost the tail

  for (std::size_t i = 0; i < 192; ++i) uart.line_port().receive(0x20, own);
  EXPECT_EQ(drain_messages(), (std::vector<Bytes>{{0, kMessageSendXoff}}));  // a new round
}

TEST_F(UartLineTest, AfterXoffLeavesTheHostIsRemindedOfXonUntilOnePasses) {
  set_line(adapter, 1, 0x03);
  const sim::VTime reminder = sim::milliseconds(50);
  ASSERT_EQ(vendor_out(kVendorSendChar, {kXoff}).handshake, Handshake::Ack);
  run_for(character() + reminder - 1);
  EXPECT_TRUE(drain_messages().empty());
  run_for(1);
  EXPECT_EQ(drain_messages(), (std::vector<Bytes>{{0, kMessageSendXon}}));
  run_for(2 * reminder);
  EXPECT_EQ(drain_messages().size(), 1u);  // unread, the reminders do not pile up

  // While its own buffer is above the low mark the firmware does not ask for XON.
  for (int i = 0; i < 65; ++i) uart.line_port().receive(0x20, uart.format());
  run_for(3 * reminder);
  EXPECT_TRUE(drain_messages().empty());
  ASSERT_EQ(adapter.in(kBulkInEndpoint, 1).data.size(), 1u);
  run_for(reminder);
  EXPECT_EQ(drain_messages(), (std::vector<Bytes>{{0, kMessageSendXon}}));

  ASSERT_EQ(vendor_out(kVendorSendChar, {kXon}).handshake, Handshake::Ack);
  run_for(character());
  drain_messages();  // a reminder may fall inside the XON's character time
  run_for(sim::seconds(1));
  EXPECT_TRUE(drain_messages().empty());
  EXPECT_TRUE(scheduler.idle());
}

TEST_F(UartLineTest, OnlyALoneXoffOrXonIsFlowControl) {
  set_line(adapter, 1, 0x03);
  const sim::VTime reminder = sim::milliseconds(50);
  ASSERT_EQ(send_packet({'a', kXoff, 'b'}), Handshake::Ack);  // data that happens to hold 0x13
  run_for(sim::seconds(1));
  EXPECT_TRUE(drain_messages().empty());

  ASSERT_EQ(send_packet({kXoff}), Handshake::Ack);  // the host's XOFF, sent as a packet of its own
  run_for(character() + reminder);
  EXPECT_EQ(drain_messages(), (std::vector<Bytes>{{0, kMessageSendXon}}));
  ASSERT_EQ(send_packet({'c', kXon}), Handshake::Ack);  // not an XON
  run_for(2 * character() + reminder);
  EXPECT_EQ(drain_messages(), (std::vector<Bytes>{{0, kMessageSendXon}}));
  ASSERT_EQ(send_packet({kXon}), Handshake::Ack);
  run_for(character());
  drain_messages();
  run_for(sim::seconds(1));
  EXPECT_TRUE(drain_messages().empty());
  EXPECT_TRUE(scheduler.idle());
}

TEST_F(UartLineTest, PlugsHearTheModemOutputsAndDriveTheInputs) {
  ASSERT_EQ(vendor_out(kVendorSetModemControl, {0x03}).handshake, Handshake::Ack);
  RecordingPlug recorder;
  PluggedIn recorder_in(uart, recorder);
  ASSERT_EQ(vendor_out(kVendorSetModemControl, {0x01}).handshake, Handshake::Ack);  // RTS drops
  ASSERT_EQ(vendor_out(kVendorSetModemControl, {0x09}).handshake, Handshake::Ack);  // OUT2 only: no change
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"in", "dtr=1 rts=1", "dtr=1 rts=0"}));

  uart.plug(&loopback);  // DTR loops to DSR and DCD
  EXPECT_EQ(recorder.events.back(), "out");
  EXPECT_EQ(drain_messages(), (std::vector<Bytes>{{0xAA, kMessageModemStatus}}));
  ASSERT_EQ(vendor_out(kVendorSetModemControl, {0x0B}).handshake, Handshake::Ack);  // RTS loops to CTS
  EXPECT_EQ(drain_messages(), (std::vector<Bytes>{{0xBB, kMessageModemStatus}}));

  uart.plug(nullptr);  // nothing drives the inputs any more
  EXPECT_EQ(uart.plugged(), nullptr);
  EXPECT_EQ(drain_messages(), (std::vector<Bytes>{{0x0B, kMessageModemStatus}}));
}

TEST_F(UartLineTest, NullModemCableCrossesDataAndModemLinesBothWays) {
  CabledFarAdapter link(uart);
  FarAdapter& far = link.far;
  set_line(adapter, 12, 0x1A);
  set_line(far.adapter, 12, 0x1A);

  ASSERT_EQ(vendor_out(kVendorSetModemControl, {0x03}).handshake, Handshake::Ack);
  EXPECT_EQ(drain_messages(far.adapter), (std::vector<Bytes>{{0xBB, kMessageModemStatus}}));
  ASSERT_EQ(vendor_out(far.adapter, kVendorSetModemControl, {0x02}).handshake, Handshake::Ack);
  EXPECT_EQ(drain_messages(), (std::vector<Bytes>{{0x11, kMessageModemStatus}}));

  ASSERT_EQ(send_packet({'h', 'e', 'l', 'l', 'o'}), Handshake::Ack);
  ASSERT_EQ(far.adapter.out(kBulkOutEndpoint, Bytes{'w', 'o', 'r', 'l', 'd', '!'}), Handshake::Ack);
  run_for(5 * character());
  EXPECT_EQ(read_all(far.adapter), (Bytes{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(far.uart.receive_pending(), 0u);
  EXPECT_EQ(uart.receive_pending(), 5u);  // the sixth is still on the line
  run_for(character());
  EXPECT_EQ(read_all(adapter), (Bytes{'w', 'o', 'r', 'l', 'd', '!'}));

  far.uart.plug(nullptr);  // the cable leaves the far connector
  EXPECT_EQ(drain_messages(), (std::vector<Bytes>{{0x01, kMessageModemStatus}}));  // CTS went away
  ASSERT_EQ(send_packet({'x'}), Handshake::Ack);
  run_for(sim::seconds(1));
  EXPECT_EQ(far.uart.receive_pending(), 0u);

  far.uart.plug(&link.cable.end_b());  // and back: each side sees the other's outputs again
  EXPECT_EQ(drain_messages(), (std::vector<Bytes>{{0x11, kMessageModemStatus}}));
  EXPECT_EQ(drain_messages(far.adapter).back(), (Bytes{0xBB, kMessageModemStatus}));
}

TEST_F(UartLineTest, FormatMismatchAcrossACableIsAFramingError) {
  CabledFarAdapter link(uart);
  FarAdapter& far = link.far;
  set_line(adapter, 12, 0x03);
  set_line(far.adapter, 12, 0x1B);  // 8E1 against 8N1
  ASSERT_EQ(send_packet({1, 2, 3}), Handshake::Ack);
  run_for(sim::seconds(1));
  EXPECT_EQ(far.uart.framing_errors(), 3u);
  EXPECT_EQ(far.uart.receive_pending(), 0u);
}

TEST(UartFirmwareLifetime, DestroyedFirmwareLeavesNoWorkAndPullsItsPlug) {
  VirtualClock clock;
  RecordingPlug plug;
  {
    FarAdapter doomed;
    doomed.uart.plug(&plug);
    set_line(doomed.adapter, 1, 0x03);
    ASSERT_EQ(vendor_out(doomed.adapter, kVendorSendChar, {kXoff}).handshake, Handshake::Ack);
    clock.run_for(character_time(doomed.uart.format()) + 1);  // the XON reminder is armed
    ASSERT_EQ(doomed.adapter.out(kBulkOutEndpoint, Bytes{1, 2, 3}), Handshake::Ack);
  }
  EXPECT_EQ(plug.events.back(), "out");
  EXPECT_TRUE(clock.scheduler.idle());
  clock.run_for(sim::seconds(1));
  EXPECT_EQ(plug.bytes, Bytes{kXoff});
}

}  // namespace
}  // namespace devices::testing
