/*
 * Arms faults on the bridge model per pipe: stalls, errors, held transfers, late and short
 * answers, and the bridge vanishing. Each test checks what every transfer returns and when the
 * host is signalled through signals.ready. It also checks that failed transfers leave no logged
 * request and no queued data. SetUp leaves a paper-out report waiting, so the interrupt pipe has
 * something to answer. packet() sends one transfer on a pipe and returns its handshake; fail_next
 * arms a plan for a pipe's coming transfers, optionally matched to one request kind.
 */
#include <gtest/gtest.h>

#include "tests/printer_bridge/bridge_fixture.h"

namespace devices::testing {
namespace {

using usb::Handshake;

class Misbehaviour : public BridgeTest {
 protected:
  void SetUp() override {
    configure();
    printer.set_paper(false);  // a status change waits on the interrupt pipe
    signals.ready.clear();
  }

  // Bulk OUT sends one byte and control reads the register block; the final return is reached only
  // for a value outside the four enumerators.
  Handshake packet(BridgePipe pipe) {
    switch (pipe) {
      case BridgePipe::BulkOut: return bridge.out(kBridgeBulkOut, Bytes{0x55});
      case BridgePipe::BulkIn: return bridge.in(kBridgeBulkIn, 64).handshake;
      case BridgePipe::InterruptIn: return bridge.in(kBridgeInterruptIn, 4).handshake;
      case BridgePipe::Control: return read_registers().handshake;
    }
    return Handshake::Error;
  }
};

// Bulk IN is not in this list; ShortAnswersCutWhatComesBack arms it separately.
constexpr BridgePipe kPipes[] = {BridgePipe::BulkOut, BridgePipe::InterruptIn, BridgePipe::Control};

TEST_F(Misbehaviour, StallAndErrorFailTheNextTransfersAndLoseNothing) {
  for (const auto how : {BridgeFailure::Stall, BridgeFailure::Error}) {
    const auto expected = how == BridgeFailure::Stall ? Handshake::Stall : Handshake::Error;
    for (const auto pipe : kPipes) {
      SCOPED_TRACE(static_cast<int>(pipe));
      // The count of 2 covers both transfers below, so the plan is used up before the next pipe.
      bridge.fail_next(pipe, {how, 2});
      EXPECT_EQ(packet(pipe), expected);
      EXPECT_EQ(packet(pipe), expected);
    }
  }
  EXPECT_TRUE(bridge.take_requests().empty());
  for (const auto pipe : kPipes) EXPECT_EQ(packet(pipe), Handshake::Ack);
  // Only the successful bulk OUT byte is queued: none of the four failed 0x55 packets was taken.
  EXPECT_EQ(bridge.port().forward_pending(), 1u);
}

TEST_F(Misbehaviour, NeverHoldsEachTransferUntilTheHostGivesUp) {
  for (const auto pipe : {BridgePipe::BulkOut, BridgePipe::InterruptIn}) {
    const auto endpoint = pipe == BridgePipe::BulkOut ? kBridgeBulkOut : kBridgeInterruptIn;
    SCOPED_TRACE(static_cast<int>(pipe));
    bridge.fail_next(pipe, {BridgeFailure::Never, 2});
    // The three NAKs are retries of one held transfer and use up only one of the two. Cancelling
    // ends that transfer, the next is held until the endpoint reset, and only then does a transfer
    // go through.
    for (int retry = 0; retry < 3; ++retry) ASSERT_EQ(packet(pipe), Handshake::Nak);
    bridge.transfer_cancelled(endpoint);
    EXPECT_EQ(packet(pipe), Handshake::Nak);
    bridge.reset_endpoint(endpoint);
    EXPECT_EQ(packet(pipe), Handshake::Ack);
    EXPECT_EQ(signals.ready, Bytes(2, endpoint));
    signals.ready.clear();
  }
  // A held request: each one that arrives counts; changing the plan lets the host try it again.
  bridge.fail_next(BridgePipe::Control, {BridgeFailure::Never, 5});
  EXPECT_EQ(packet(BridgePipe::Control), Handshake::Nak);
  // Re-arming with a count of 0 releases the held request and signals endpoint 0.
  bridge.fail_next(BridgePipe::Control, {BridgeFailure::Never, 0});
  EXPECT_EQ(signals.ready, Bytes{0});
  EXPECT_EQ(packet(BridgePipe::Control), Handshake::Ack);
}

TEST_F(Misbehaviour, LateAnswersComeAfterTheDelayWithTheHostToldWhen) {
  for (const auto pipe : kPipes) {
    SCOPED_TRACE(static_cast<int>(pipe));
    // Control transfers are signalled on endpoint 0.
    const std::uint8_t endpoint = pipe == BridgePipe::BulkOut ? kBridgeBulkOut : pipe == BridgePipe::InterruptIn ? kBridgeInterruptIn : 0;
    bridge.fail_next(pipe, {BridgeFailure::Late, 1, sim::milliseconds(30)});
    const auto start = scheduler.now();
    EXPECT_EQ(packet(pipe), Handshake::Nak);
    // At 29 ms the answer is still held and the host has not been signalled; the signal comes at
    // exactly 30 ms.
    run_for(sim::milliseconds(29));
    EXPECT_EQ(packet(pipe), Handshake::Nak);
    EXPECT_TRUE(signals.ready.empty());
    run_for(sim::milliseconds(1));
    EXPECT_EQ(signals.ready, Bytes{endpoint});
    EXPECT_EQ(scheduler.now() - start, sim::milliseconds(30));
    EXPECT_EQ(packet(pipe), Handshake::Ack);
    signals.ready.clear();
  }
}

TEST_F(Misbehaviour, ShortAnswersCutWhatComesBack) {
  // Count 1 with a limit of 3: the first matching register read returns 3 of its 7 bytes, and the
  // next one is whole again.
  bridge.fail_next(BridgePipe::Control, {BridgeFailure::Short, 1, 0, 3}, {RequestMatch::Kind::Vendor, kReadRegisters});
  EXPECT_EQ(control(setup(0xA1, kGetPortStatus, 0, 0, 1)).data.size(), 1u);  // not the request it is aimed at
  // 0x30 is the paper-out status left by SetUp.
  EXPECT_EQ(read_registers().data, (Bytes{0x30, 0xCC, 0x03}));
  EXPECT_EQ(read_registers().data.size(), 7u);

  // A device ID cut to its length prefix, though the bridge NAKs the request while it reads.
  bridge.fail_next(BridgePipe::Control, {BridgeFailure::Short, 1, 0, 2}, {RequestMatch::Kind::Class, kGetDeviceId});
  // The cut answer keeps only the prefix 0x001F, which counts its own two bytes, so the uncut
  // answer that follows is 31 bytes.
  EXPECT_EQ(device_id().data, (Bytes{0x00, 0x1F}));
  EXPECT_EQ(device_id().data.size(), 0x1Fu);

  bridge.fail_next(BridgePipe::InterruptIn, {BridgeFailure::Short, 1, 0, 2});
  EXPECT_EQ(bridge.in(kBridgeInterruptIn, 4).data, (Bytes{0x30, 0xCC}));
  // A limit of 0 on bulk IN gives an acknowledged zero-length packet, not a NAK.
  bridge.fail_next(BridgePipe::BulkIn, {BridgeFailure::Short, 1, 0, 0});
  const auto empty = bridge.in(kBridgeBulkIn, 64);
  EXPECT_EQ(empty.handshake, Handshake::Ack);
  EXPECT_TRUE(empty.data.empty());
  // On bulk OUT no data comes back to cut, so arming Short there throws.
  EXPECT_THROW(bridge.fail_next(BridgePipe::BulkOut, {BridgeFailure::Short, 1, 0, 1}), std::invalid_argument);
}

TEST_F(Misbehaviour, TheBridgeVanishesMidTransfer) {
  int unplugged = 0;
  bridge.on_vanish([&] { ++unplugged; });
  // With a limit of 100, the first 64-byte packet is taken. The second, which would bring the
  // total to 128, is where the bridge vanishes.
  bridge.vanish_after(BridgePipe::BulkOut, 100);
  EXPECT_EQ(bridge.out(kBridgeBulkOut, Bytes(64, 1)), Handshake::Ack);
  EXPECT_EQ(unplugged, 0);
  EXPECT_EQ(bridge.out(kBridgeBulkOut, Bytes(64, 2)), Handshake::Error);
  EXPECT_EQ(unplugged, 1);
  // After vanishing, every pipe fails with Error and the callback has run once. The 64 bytes taken
  // before stay queued in the port.
  EXPECT_TRUE(bridge.vanished());
  EXPECT_EQ(read_registers().handshake, Handshake::Error);
  EXPECT_EQ(bridge.in(kBridgeInterruptIn, 4).handshake, Handshake::Error);
  EXPECT_EQ(bridge.port().forward_pending(), 64u);
}

TEST_F(Misbehaviour, TheBridgeVanishesAtARequest) {
  int unplugged = 0;
  bridge.on_vanish([&] { ++unplugged; });
  // A limit of 0 makes the very first control request the point where the bridge vanishes.
  bridge.vanish_after(BridgePipe::Control, 0);
  EXPECT_EQ(read_registers().handshake, Handshake::Error);
  EXPECT_EQ(unplugged, 1);
  EXPECT_EQ(bridge.out(kBridgeBulkOut, Bytes(1, 1)), Handshake::Error);
}

}  // namespace
}  // namespace devices::testing
