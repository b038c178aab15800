// The line hands its characters over in batches, yet whatever looks (the host's USB frames, the
// far end of a cable, a reader of the firmware) must see exactly what it would have seen had each
// character been handed over the moment it ended.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "platform/usb/host_controller.h"
#include "tests/serial_adapter/uart_test_fixture.h"

namespace devices::testing {
namespace {

using usb::Handshake;
constexpr sim::VTime kFrame = usb::HostController::kFrame;

// A plug that does not time characters: the firmware may hand them over late.
struct LatePlug : RecordingPlug {
  bool needs_each_character_on_time() const override { return false; }
};

Bytes pattern(std::size_t n, std::uint8_t first) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(first + i * 3);
  return bytes;
}

using UartBatchTest = UartAdapterTest;

// The same host traffic, at the same moments, goes to an adapter whose plug hears each character
// the moment it ends and to one whose plug takes them late.
TEST_F(UartBatchTest, LateHandOverMatchesCharacterByCharacter) {
  struct Step {
    sim::VTime at;  // after the start, never at a character's end
    std::function<void(SerialAdapter&)> act;
  };
  auto packet = [](std::uint8_t first) {
    return [first](SerialAdapter& a) { EXPECT_EQ(a.out(kBulkOutEndpoint, pattern(64, first)), Handshake::Ack); };
  };
  auto line_control = [](std::uint8_t lcr) {
    return [lcr](SerialAdapter& a) { EXPECT_EQ(testing::vendor_out(a, kVendorSetLineControl, {lcr}).handshake, Handshake::Ack); };
  };
  auto divisor = [](std::uint8_t d) {
    return [d](SerialAdapter& a) { EXPECT_EQ(testing::vendor_out(a, kVendorSetDivisor, {d, 0, 0, 0}).handshake, Handshake::Ack); };
  };
  const sim::VTime us = sim::microseconds(1);
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::size_t sent;
  };
  const Case cases[] = {
      {"a stream", {{250 * us, packet(1)}, {300 * us, packet(2)}, {6'130 * us, packet(3)}}, 192},
      {"a character ends on a frame's edge", {{kFrame - 3 * 869, packet(1)}}, 64},
      {"framing changes inside a frame",
       {{250 * us, packet(1)}, {1'550 * us, line_control(0x1B)}, {3'420 * us, divisor(2)}},
       64},
      {"a break inside a frame",
       {{250 * us, packet(1)}, {1'550 * us, line_control(0x43)}, {2'720 * us, line_control(0x03)}},
       64},
      {"no baud for a while", {{250 * us, packet(1)}, {1'550 * us, divisor(0)}, {2'210 * us, divisor(1)}}, 64},
      {"request 8 jumps the queue",
       {{250 * us, packet(1)},
        {1'550 * us,
         [](SerialAdapter& a) { EXPECT_EQ(testing::vendor_out(a, kVendorSendChar, {kXoff}).handshake, Handshake::Ack); }}},
       65},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FarAdapter late_adapter;
    RecordingPlug on_time;
    LatePlug late;
    PluggedIn on_time_in(uart, on_time);
    PluggedIn late_in(late_adapter.uart, late);
    const sim::VTime start = (scheduler.now() / kFrame + 1) * kFrame;
    scheduler.run_until(start);
    set_line(adapter, 1, 0x03);
    set_line(late_adapter.adapter, 1, 0x03);
    for (const Step& step : c.steps) {
      scheduler.run_until(start + step.at);
      // Looking hands over everything that ended by now.
      EXPECT_EQ(late_adapter.uart.transmit_pending(), uart.transmit_pending());
      EXPECT_EQ(late.bytes, on_time.bytes);
      step.act(adapter);
      step.act(late_adapter.adapter);
    }
    run_for(sim::seconds(1));  // nothing looks any more
    ASSERT_EQ(on_time.bytes.size(), c.sent);
    ASSERT_EQ(late.bytes, on_time.bytes);
    EXPECT_EQ(late.formats, on_time.formats);
    // Each character reaches the late plug before the frame after it ended; one that ends on a
    // frame's edge goes at once.
    for (std::size_t i = 0; i < late.times.size(); ++i) {
      const sim::VTime ended = on_time.times[i];
      SCOPED_TRACE(::testing::Message() << "character " << i << " ended at " << ended);
      EXPECT_GE(late.times[i], ended);
      EXPECT_LT(late.times[i], ended % kFrame == 0 ? ended + 1 : (ended / kFrame + 1) * kFrame);
    }
    // And it really was handed over in batches: about one a frame.
    const std::set<sim::VTime> hand_overs(late.times.begin(), late.times.end());
    const sim::VTime span = on_time.times.back() - start;
    EXPECT_LE(hand_overs.size(), static_cast<std::size_t>(span / kFrame) + 2 + c.steps.size());
  }
}

// The XON reminder counts from the moment the lone XOFF ended, not from when it was handed over.
TEST_F(UartBatchTest, XonReminderCountsFromTheEndOfTheXoff) {
  set_line(adapter, 1, 0x03);
  run_for(kFrame / 4);
  const sim::VTime start = scheduler.now();
  ASSERT_EQ(send_packet(pattern(64, 0)), Handshake::Ack);
  run_for(character() / 2);
  ASSERT_EQ(vendor_out(kVendorSendChar, {kXoff}).handshake, Handshake::Ack);  // goes out second
  const sim::VTime xoff_ended = start + 2 * character();
  scheduler.run_until(xoff_ended + sim::milliseconds(50) - 1);
  EXPECT_TRUE(drain_messages().empty());
  run_for(1);
  EXPECT_EQ(drain_messages(), (std::vector<Bytes>{{0, kMessageSendXon}}));
}

// Characters crossing a cable in both directions inside one frame reach each adapter in the order
// they ended, whichever adapter is woken first: here the message the far end's data causes (ask
// for XOFF) and the one the near transmitter's progress causes (start output) are queued in the
// order of their moments.
TEST(UartBatch, CharactersCrossingACableBothWaysArriveInTheOrderTheyEnded) {
  constexpr sim::VTime kChar = 869;  // 8N1 at 115200
  constexpr sim::VTime kFrameEdge = 200 * kFrame;
  // The near transmitter starts on 256 waiting characters; when the 128th leaves the buffer it is
  // half empty (start output), mid-frame.
  constexpr sim::VTime kStartOutput = kFrameEdge + kFrame / 2;
  constexpr sim::VTime kStart = kStartOutput - 127 * kChar;
  struct Case {
    const char* what;
    sim::VTime ask_xoff;  // the far end's second character ends: the near buffer reaches 192
    std::vector<Bytes> messages;
  };
  const Case cases[] = {
      {"asking first", kStartOutput - 100, {{0, kMessageSendXoff}, {0, kMessageStartOutput}}},
      {"starting first", kStartOutput + 100, {{0, kMessageStartOutput}, {0, kMessageSendXoff}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VirtualClock clock;
    FarAdapter near_end;
    UartFirmware& near = near_end.uart;
    CabledFarAdapter link(near);
    FarAdapter& far_end = link.far;

    set_line(near_end.adapter, 1, 0x43);  // 8N1 at 115200, held in break
    set_line(far_end.adapter, 1, 0x03);
    for (std::uint8_t first = 0; first < 4; ++first) {
      ASSERT_EQ(near_end.adapter.out(kBulkOutEndpoint, pattern(64, first)), Handshake::Ack);
    }
    for (int i = 0; i < 190; ++i) near.line_port().receive(0x20, near.format());
    drain_messages(near_end.adapter);

    clock.scheduler.run_until(kStart);
    ASSERT_EQ(vendor_out(near_end.adapter, kVendorSetLineControl, {0x03}).handshake, Handshake::Ack);
    clock.scheduler.run_until(c.ask_xoff - 2 * kChar);
    ASSERT_EQ(far_end.adapter.out(kBulkOutEndpoint, Bytes{1, 2, 3}), Handshake::Ack);
    clock.scheduler.run_until(kFrameEdge + kFrame);
    EXPECT_EQ(drain_messages(near_end.adapter), c.messages);
    EXPECT_EQ(near.receive_pending(), 193u);
  }
}

// A receive buffer that overflows while the host reads between frames loses exactly the
// characters that found it full.
TEST_F(UartBatchTest, FarEndReadBetweenFramesOverrunsOnlyWhatFoundItFull) {
  CabledFarAdapter link(uart);
  FarAdapter& far = link.far;
  set_line(adapter, 1, 0x03);
  set_line(far.adapter, 1, 0x03);
  const Bytes waiting = pattern(254, 0);
  for (const std::uint8_t byte : waiting) far.uart.line_port().receive(byte, far.uart.format());

  const Bytes sent{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
  ASSERT_EQ(send_packet(sent), Handshake::Ack);
  run_for(3 * character() + character() / 2);  // three ended: two fit, one finds the buffer full
  EXPECT_EQ(far.adapter.in(kBulkInEndpoint, 64).data, Bytes(waiting.begin(), waiting.begin() + 64));
  EXPECT_EQ(far.uart.overruns(), 1u);
  EXPECT_EQ(far.uart.receive_pending(), 192u);
  run_for(sim::seconds(1));
  EXPECT_EQ(far.uart.overruns(), 1u);
  Bytes expected(waiting.begin() + 64, waiting.end());
  expected.insert(expected.end(), {0xA0, 0xA1, 0xA3, 0xA4, 0xA5});
  EXPECT_EQ(read_all(far.adapter), expected);
}

// Pulling either end of a cable mid-frame: what ended before reaches the far end, the rest is lost.
TEST_F(UartBatchTest, CablePulledMidFrameDeliversWhatEndedBefore) {
  for (const bool near_end : {true, false}) {
    SCOPED_TRACE(near_end ? "near end pulled" : "far end pulled");
    CabledFarAdapter link(uart);
    FarAdapter& far = link.far;
    set_line(adapter, 1, 0x03);
    set_line(far.adapter, 1, 0x03);
    ASSERT_EQ(send_packet(pattern(10, 0x40)), Handshake::Ack);
    run_for(4 * character() + character() / 2);
    (near_end ? uart : far.uart).plug(nullptr);
    run_for(sim::seconds(1));
    EXPECT_EQ(read_all(far.adapter), pattern(4, 0x40));
    EXPECT_EQ(uart.transmit_pending(), 0u);
  }
}

}  // namespace
}  // namespace devices::testing
