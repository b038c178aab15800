/*
 * Tests a scripted peer on the far side of a UART adapter's line. The peer sends bytes at the
 * adapter's current framing and records what arrives. It holds its output while the adapter's RTS
 * is low or after an XOFF until an XON, unless told to ignore flow control. It waits for a baud
 * rate and for being plugged in, and it drives the adapter's modem-status inputs. Each test plugs
 * the peer in during SetUp, and the destructor unplugs it.
 */
#include "devices/serial_adapter/scripted_peer.h"

#include <gtest/gtest.h>

#include "tests/serial_adapter/uart_test_fixture.h"

namespace devices::testing {
namespace {

using usb::Handshake;

constexpr std::uint8_t kRtsOnly = 0x02;

class ScriptedPeerTest : public UartAdapterTest {
 protected:
  // The destructor body runs before the peer member is destroyed, so the line no longer points at
  // the peer once it goes.
  ~ScriptedPeerTest() override { uart.plug(nullptr); }
  void SetUp() override {
    UartAdapterTest::SetUp();
    uart.plug(&peer);
  }
  // An ASSERT inside a void helper only leaves the helper, so a refused request is reported but
  // the test keeps running.
  void set_rts(bool on) { ASSERT_EQ(vendor_out(kVendorSetModemControl, {on ? kRtsOnly : std::uint8_t{0}}).handshake, Handshake::Ack); }
  void send_char(std::uint8_t byte) { ASSERT_EQ(vendor_out(kVendorSendChar, {byte}).handshake, Handshake::Ack); }

  // Members are built after the base fixture, so the adapter's line port already exists here.
  ScriptedPeer peer{uart.line_port()};
  const Bytes ten{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
};

TEST_F(ScriptedPeerTest, ExchangesBytesAtTheAdaptersFramingOneCharacterTimeApart) {
  set_line(adapter, 12, 0x1A);  // 9600 7E1
  set_rts(true);
  peer.send(Bytes{'a', 'b', 'c'});
  ASSERT_EQ(send_packet({'x', 'y'}), Handshake::Ack);
  const sim::VTime start = scheduler.now();
  // One tick before the first character time ends, neither direction has delivered anything. Both
  // directions run at once, so two character times later 'x' and 'y' have reached the peer and 'a'
  // and 'b' the adapter.
  scheduler.run_until(start + character() - 1);
  EXPECT_EQ(uart.receive_pending(), 0u);
  EXPECT_EQ(peer.pending(), 2u);  // 'a' is on the line
  scheduler.run_until(start + 2 * character());
  EXPECT_EQ(uart.receive_pending(), 2u);
  EXPECT_EQ(peer.take_received(), (Bytes{'x', 'y'}));
  scheduler.run_until(start + 3 * character());
  EXPECT_EQ(read_all(adapter), (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(peer.pending(), 0u);
  EXPECT_TRUE(peer.take_received().empty());
  EXPECT_EQ(peer.framing_errors(), 0u);
  EXPECT_EQ(uart.framing_errors(), 0u);
}

TEST_F(ScriptedPeerTest, HoldsForLowRtsAndForXoffUntilXon) {
  set_line(adapter, 12, 0x03);
  peer.send(ten);
  run_for(sim::seconds(1));
  EXPECT_TRUE(peer.held());
  EXPECT_EQ(uart.receive_pending(), 0u);

  set_rts(true);
  EXPECT_TRUE(peer.adapter_rts());
  run_for(2 * character() + character() / 2);
  send_char(kXoff);  // reaches the peer at 3.5 character times, while its fourth is on the line
  run_for(sim::seconds(1));
  EXPECT_TRUE(peer.held());
  // The character already on the line when the XOFF arrives still finishes, so four get through
  // rather than three.
  EXPECT_EQ(read_all(adapter), (Bytes{'0', '1', '2', '3'}));

  send_char(kXon);
  run_for(sim::seconds(1));
  EXPECT_FALSE(peer.held());
  EXPECT_EQ(read_all(adapter), (Bytes{'4', '5', '6', '7', '8', '9'}));
  EXPECT_EQ(peer.take_received(), (Bytes{kXoff, kXon}));  // recorded all the same

  set_rts(false);  // RTS alone holds it too
  peer.send(ten);
  run_for(sim::seconds(1));
  EXPECT_EQ(peer.pending(), 10u);
}

TEST_F(ScriptedPeerTest, IgnoresFlowControlWhenToldTo) {
  set_line(adapter, 12, 0x03);
  send_char(kXoff);
  run_for(sim::seconds(1));
  // The adapter's RTS was never raised in this test, so the peer has two reasons to hold.
  EXPECT_TRUE(peer.held());  // RTS is low and XOFF came
  peer.set_honours_flow(false);
  EXPECT_FALSE(peer.held());
  peer.send(ten);
  run_for(sim::seconds(1));
  EXPECT_EQ(read_all(adapter), ten);

  peer.set_honours_flow(true);  // an XOFF it ignored does not hold it later
  set_rts(true);
  EXPECT_FALSE(peer.held());
}

TEST_F(ScriptedPeerTest, WaitsForABaudAndForThePlug) {
  set_rts(true);
  peer.send(Bytes{'a', 'b'});
  run_for(sim::seconds(1));
  EXPECT_EQ(peer.pending(), 2u);

  set_line(adapter, 1, 0x03);
  run_for(sim::milliseconds(10) + 2 * character());  // the peer notices within 10 ms
  EXPECT_EQ(read_all(adapter), (Bytes{'a', 'b'}));

  peer.send(Bytes{'c', 'd'});
  run_for(character() / 2);
  uart.plug(nullptr);  // cuts 'c' on the line; it goes again once plugged back
  EXPECT_FALSE(peer.is_plugged());
  run_for(sim::seconds(1));
  EXPECT_EQ(uart.receive_pending(), 0u);
  EXPECT_EQ(peer.pending(), 2u);
  uart.plug(&peer);
  run_for(2 * character());
  EXPECT_EQ(read_all(adapter), (Bytes{'c', 'd'}));
}

TEST_F(ScriptedPeerTest, DrivesTheAdaptersModemInputs) {
  peer.set_lines(kMsrCts | kMsrDsr);
  // Each state change or plug event queues one modem-status message.
  EXPECT_EQ(drain_messages(), (std::vector<Bytes>{{0x33, kMessageModemStatus}}));
  uart.plug(nullptr);
  EXPECT_EQ(drain_messages(), (std::vector<Bytes>{{0x03, kMessageModemStatus}}));
  peer.set_lines(kMsrDcd | kMsrRi);  // not applied while out
  EXPECT_TRUE(drain_messages().empty());
  uart.plug(&peer);  // applied when it goes in
  EXPECT_EQ(drain_messages(), (std::vector<Bytes>{{0xCB, kMessageModemStatus}}));
  EXPECT_EQ(peer.lines(), kMsrDcd | kMsrRi);
}

TEST_F(ScriptedPeerTest, ReframingUnderACharacterGarblesItForThePeer) {
  set_line(adapter, 12, 0x03);
  send_char('A');
  run_for(character() / 2);
  // The framing changes halfway through 'A', so the peer sees a framing error and records nothing.
  set_line(adapter, 12, 0x1A);
  run_for(sim::seconds(1));
  EXPECT_EQ(peer.framing_errors(), 1u);
  EXPECT_TRUE(peer.take_received().empty());
}

}  // namespace
}  // namespace devices::testing
