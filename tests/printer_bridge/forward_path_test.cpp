#include <gtest/gtest.h>

#include <numeric>

#include "devices/printer/status_lines.h"
#include "tests/printer_bridge/bridge_fixture.h"

namespace devices::testing {
namespace {

Bytes counting(std::size_t n) {
  Bytes bytes(n);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes;
}

class ForwardPath : public BridgeTest {
 protected:
  void SetUp() override {
    configure();
    signals.ready.clear();
  }
  std::uint8_t ecr() { return read_registers().data.at(2); }
};

TEST_F(ForwardPath, CompatibilityModesHandTheFifoToThePrinterAtTheHandshakeRate) {
  for (const std::uint8_t mode : {std::uint8_t{0x00}, std::uint8_t{0x40}}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(write_register(6, mode), usb::Handshake::Ack);
    const auto data = counting(4096);
    ASSERT_EQ(send(data), data.size());
    EXPECT_EQ(ecr() & kEcrForwardEmpty, 0);
    // Half a microsecond a byte: 2000 bytes in a millisecond.
    run_for(sim::milliseconds(1));
    EXPECT_EQ(printer.bytes_received() % 4096, 2000u);
    run_for(sim::milliseconds(2));
    EXPECT_EQ(printer.take_output(), data);
    EXPECT_EQ(ecr(), mode | kEcrReadOnly);
  }
}

TEST_F(ForwardPath, OtherModesKeepTheBytesUntilACompatibilityModeIsChosen) {
  for (const std::uint8_t mode : {std::uint8_t{0x20}, std::uint8_t{0x60}, std::uint8_t{0x80}}) {
    ASSERT_EQ(write_register(6, mode), usb::Handshake::Ack);
    ASSERT_EQ(send(Bytes(10, mode)), 10u);
    run_for(sim::milliseconds(5));
    EXPECT_EQ(printer.bytes_received(), 0u);
  }
  ASSERT_EQ(write_register(6, 0x40), usb::Handshake::Ack);
  run_for(sim::milliseconds(1));
  Bytes expected(10, 0x20);
  expected.insert(expected.end(), 10, 0x60);
  expected.insert(expected.end(), 10, 0x80);
  EXPECT_EQ(printer.take_output(), expected);
}

TEST_F(ForwardPath, APrinterThatTakesNothingFillsTheFifoAndBulkOutNaks) {
  printer.set_online(false);
  const auto data = counting(6000);
  const auto first = send(data);
  EXPECT_EQ(first, kForwardFifoSize);
  run_for(sim::seconds(2));
  EXPECT_EQ(bridge.out(kBridgeBulkOut, Bytes(64, 0)), usb::Handshake::Nak);
  EXPECT_TRUE(signals.ready.empty());
  EXPECT_EQ(printer.bytes_received(), 0u);
  EXPECT_EQ(read_registers().data[0], kStatusOffline);

  printer.set_online(true);
  run_for(sim::milliseconds(2));
  EXPECT_EQ(signals.ready, Bytes{kBridgeBulkOut});
  ASSERT_EQ(send(std::span(data).subspan(first)), data.size() - first);
  run_for(sim::milliseconds(10));
  EXPECT_EQ(printer.take_output(), data);
}

// A host that sends as soon as it is told it may: the whole job moves at the printer's rate once
// its buffer is full, and the bridge wakes the host rarely, not per packet.
TEST_F(ForwardPath, ASlowPrinterSetsThePaceWithFewWakeUps) {
  const auto data = counting(100'000);
  std::size_t sent = 0;
  std::size_t wake_ups = 0;
  while (sent < data.size()) {
    sent += send(std::span(data).subspan(sent));
    if (sent == data.size()) break;
    signals.ready.clear();
    ASSERT_TRUE(scheduler.run_while_not([&] { return !signals.ready.empty(); }, scheduler.now() + sim::seconds(1)));
    ++wake_ups;
  }
  // 100,000 bytes at 100,000 a second, less what the printer's buffer and the FIFO hold at the end.
  const double seconds = static_cast<double>(scheduler.now()) / sim::kTicksPerSecond;
  EXPECT_NEAR(seconds, (100'000.0 - 32768 - 4096) / 100'000, 0.03);
  EXPECT_LT(wake_ups, 60u);  // 1563 packets
  run_for(sim::seconds(1));
  EXPECT_EQ(printer.take_output(), data);
}

TEST_F(ForwardPath, SoftwareCanStrobeAByteInCompatibilityMode) {
  ASSERT_EQ(write_register(0, 'K'), usb::Handshake::Ack);
  ASSERT_EQ(write_register(2, 0xCD), usb::Handshake::Ack);  // nStrobe low
  ASSERT_EQ(write_register(2, 0xCC), usb::Handshake::Ack);  // and high: the printer takes the byte
  EXPECT_EQ(printer.take_output(), Bytes{'K'});
  // Not when the printer is busy with a negotiated mode: there nStrobe means something else.
  ASSERT_EQ(write_register(0, 0x10), usb::Handshake::Ack);
  ASSERT_EQ(write_register(2, 0xC6), usb::Handshake::Ack);
  run_for(sim::milliseconds(1));
  ASSERT_EQ(write_register(2, 0xC7), usb::Handshake::Ack);
  ASSERT_EQ(write_register(2, 0xC6), usb::Handshake::Ack);
  EXPECT_TRUE(printer.take_output().empty());
}

TEST_F(ForwardPath, InterruptPipeReportsEachChangedStatusOnce) {
  EXPECT_EQ(bridge.in(kBridgeInterruptIn, 4).handshake, usb::Handshake::Nak);
  printer.set_paper(false);
  EXPECT_EQ(signals.ready, Bytes{kBridgeInterruptIn});
  const auto report = bridge.in(kBridgeInterruptIn, 4);
  EXPECT_EQ(report.handshake, usb::Handshake::Ack);
  EXPECT_EQ(report.data, (Bytes{kStatusPaperOut, 0xCC, 0x03, 0x03}));
  EXPECT_EQ(bridge.in(kBridgeInterruptIn, 4).handshake, usb::Handshake::Nak);
  // A change and its undoing before the host looks is no change.
  printer.set_online(false);
  printer.set_online(true);
  signals.ready.clear();
  EXPECT_EQ(bridge.in(kBridgeInterruptIn, 4).handshake, usb::Handshake::Nak);
  printer.set_paper(true);
  EXPECT_EQ(bridge.in(kBridgeInterruptIn, 4).data.at(0), kStatusReady);
}

}  // namespace
}  // namespace devices::testing
