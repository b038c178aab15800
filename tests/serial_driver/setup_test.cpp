// Setup: which buffers the queues get, who owns them, when the pumps start, and what a second
// Setup, a failed allocation or a transfer that cannot be cancelled leave behind.
#include <array>
#include <cstring>

#include "tests/serial_driver/pump_request.h"
#include "tests/serial_driver/queue_fixture.h"

namespace krlusb_test {
namespace {

using namespace krlusb;

constexpr USHORT kOwnership = MF_CLIENT_TXQUEUE | MF_RXQUEUE_OURS | MF_TXQUEUE_OURS;

class SetupTest : public QueueTest {
 protected:
  bool receive_pump_out() { return ext(*adapter_)->InIrpInfo.pIrp != nullptr && port()->PipeStatus == 0; }
  std::array<UCHAR, 100> client_rx_{};
  std::array<UCHAR, 32> client_tx_{};
};

TEST_F(SetupTest, WithoutQueuesOnlyTheInternalTransmitRingIsMadeAndNoDataPumpStarts) {
  port()->m_dcb.XonChar = 0x51;
  port()->m_dcb.XoffChar = 0x53;
  pd()->dwCommError = CE_TXFULL;
  pd()->QInCount = 3;
  port()->Int_flag = IF_STOP_OUT;
  ASSERT_EQ(setup(nullptr, 0), 1);
  m().advance(sim::milliseconds(5));

  EXPECT_EQ(pd()->QInAddr, nullptr);
  EXPECT_EQ(pd()->QInSize, 0U);
  EXPECT_EQ(pd()->QInCount, 0U);
  EXPECT_EQ(pd()->dwCommError, 0U);
  EXPECT_EQ(port()->Int_flag, 0);
  ASSERT_NE(port()->TxQAddr, nullptr);
  EXPECT_EQ(pd()->QOutAddr, port()->TxQAddr);
  EXPECT_EQ(pd()->QOutSize, NC_TXQ_SIZE);
  EXPECT_EQ(port()->TxQSize, NC_TXQ_SIZE);
  EXPECT_EQ(port()->m_MiscFlags & kOwnership, 0);
  EXPECT_EQ(port()->m_pAuxInBuf, nullptr);
  // The flow characters are always the standard ones.
  EXPECT_EQ(port()->m_dcb.XonChar, 0x11);
  EXPECT_EQ(port()->m_dcb.XoffChar, 0x13);
  ASSERT_NE(port()->XOnOffBuf, nullptr);
  EXPECT_EQ(port()->XOnOffBuf[0], 0x11);
  EXPECT_EQ(port()->XOnOffBuf[1], 0x13);
  // No receive queue: neither data pump runs, the status pump does.
  EXPECT_EQ(HaveRead, 0);
  EXPECT_FALSE(receive_pump_out());
  EXPECT_EQ(HaveInt, 1);
  EXPECT_NE(port()->QIntAddr, nullptr);
  EXPECT_NE(ext(*adapter_)->IntIrpInfo.pIrp, nullptr);
  EXPECT_TRUE(logged("KRLUSB.SYS: Exit Setup()"));
}

TEST_F(SetupTest, ADriverReceiveQueueStartsThePumpsAndReceivesIntoTheRing) {
  ASSERT_EQ(setup(nullptr, 1024), 1);
  EXPECT_NE(pd()->QInAddr, nullptr);
  EXPECT_EQ(pd()->QInSize, 1024U);
  EXPECT_EQ(port()->m_MiscFlags & kOwnership, MF_RXQUEUE_OURS);
  EXPECT_NE(port()->m_pAuxInBuf, nullptr);
  EXPECT_EQ(HaveInQueue, 1);
  EXPECT_EQ(HaveRead, 1);
  EXPECT_EQ(HaveInt, 1);
  EXPECT_TRUE(logged("KRLUSB.SYS: Enter ReadTimer()"));

  firmware(*adapter_).queue_bulk_in(pattern(3, 1));
  m().advance(sim::milliseconds(10));
  ASSERT_EQ(pd()->QInCount, 3U);
  EXPECT_EQ(std::memcmp(pd()->QInAddr, pattern(3, 1).data(), 3), 0);
  EXPECT_TRUE(receive_pump_out());
}

TEST_F(SetupTest, AClientReceiveRingGetsAnAuxiliaryBufferAndIsNeverFreed) {
  ASSERT_EQ(setup(nullptr, 1024), 1);
  PUCHAR aux = port()->m_pAuxInBuf;
  ASSERT_NE(aux, nullptr);
  ASSERT_EQ(setup(client_rx_.data(), static_cast<ULONG>(client_rx_.size())), 1);
  EXPECT_TRUE(logged("KRLUSB.SYS: Free QInAddr ..."));
  EXPECT_EQ(pd()->QInAddr, client_rx_.data());
  EXPECT_EQ(pd()->QInSize, client_rx_.size());
  EXPECT_EQ(port()->m_MiscFlags & MF_RXQUEUE_OURS, 0);
  ASSERT_NE(port()->m_pAuxInBuf, nullptr);

  // 80 bytes into a 100-byte ring: one packet lands in place, the rest has no room for a packet
  // at the end and goes through the auxiliary buffer.
  firmware(*adapter_).queue_bulk_in(pattern(80, 1));
  m().advance(sim::milliseconds(10));
  ASSERT_EQ(pd()->QInCount, 80U);
  EXPECT_EQ(std::memcmp(client_rx_.data(), pattern(80, 1).data(), 80), 0);

  // A later Setup with a length leaves the client's ring to the client (the pool would report a
  // free of memory it never gave out).
  ASSERT_EQ(setup(nullptr, 512), 1);
  EXPECT_NE(pd()->QInAddr, client_rx_.data());
  EXPECT_EQ(port()->m_MiscFlags & MF_RXQUEUE_OURS, MF_RXQUEUE_OURS);
}

TEST_F(SetupTest, EachTransmitQueueChoiceHasItsBufferOwnerAndMode) {
  struct Case {
    const char* what;
    PUCHAR tx;
    ULONG length;
    ULONG size;
    USHORT flags;
  };
  // In this order each Setup also replaces what the one before made.
  const Case cases[] = {
      {"internal ring", nullptr, 0, NC_TXQ_SIZE, 0},
      {"driver buffer of the client's length", nullptr, 300, 300, MF_CLIENT_TXQUEUE | MF_TXQUEUE_OURS},
      {"client buffer", client_tx_.data(), 32, 32, MF_CLIENT_TXQUEUE},
      {"driver buffer again", nullptr, 40, 40, MF_CLIENT_TXQUEUE | MF_TXQUEUE_OURS},
      // The internal ring comes back, and the port stays in the client-queue mode it was in.
      {"internal ring again", nullptr, 0, NC_TXQ_SIZE, MF_CLIENT_TXQUEUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(setup(nullptr, 0, c.tx, c.length), 1);
    EXPECT_EQ(pd()->QOutSize, c.size);
    EXPECT_EQ(port()->m_MiscFlags & kOwnership, c.flags);
    ASSERT_NE(pd()->QOutAddr, nullptr);
    PUCHAR expected = c.tx != nullptr ? c.tx : c.length == 0 ? port()->TxQAddr : pd()->QOutAddr;
    EXPECT_EQ(pd()->QOutAddr, expected);
    EXPECT_EQ(pd()->QOutAddr == port()->TxQAddr, c.length == 0);
  }
}

TEST_F(SetupTest, AClientTransmitQueueTakesTheWrittenBytesItself) {
  ASSERT_EQ(setup(nullptr, 0, client_tx_.data(), static_cast<ULONG>(client_tx_.size())), 1);
  port()->Int_flag = IF_STOP_OUT;
  EXPECT_EQ(write({'a', 'b', 'c'}).count, 3U);
  EXPECT_EQ(std::memcmp(client_tx_.data(), "abc", 3), 0);
  EXPECT_EQ(pd()->QOutCount, 3U);
  EXPECT_EQ(pd()->QOutPut, 3U);
  EXPECT_EQ(port()->TxQCount, 0U);
}

TEST_F(SetupTest, ASecondSetupCancelsThePumpsReplacesTheQueuesAndStartsAgain) {
  ASSERT_EQ(setup(nullptr, 1024), 1);
  firmware(*adapter_).queue_bulk_in(pattern(10));
  m().advance(sim::milliseconds(10));
  ASSERT_EQ(pd()->QInCount, 10U);

  const std::size_t mark = log_mark();
  ASSERT_EQ(setup(nullptr, 2048), 1);
  EXPECT_TRUE(logged_since(mark, "KRLUSB.SYS: Exit CancelInIrp() Success"));
  EXPECT_TRUE(logged_since(mark, "KRLUSB.SYS: Exit CancelOutIrp() Success"));
  EXPECT_TRUE(logged_since(mark, "KRLUSB.SYS: Exit CancelIntIrp() Success"));
  EXPECT_TRUE(logged_since(mark, "KRLUSB.SYS: Enter ReadTimer()"));
  EXPECT_EQ(pd()->QInSize, 2048U);
  EXPECT_EQ(pd()->QInCount, 0U);
  EXPECT_EQ(HaveRead, 1);
  EXPECT_EQ(HaveInt, 1);

  firmware(*adapter_).queue_bulk_in(pattern(5, 0x40));
  m().advance(sim::milliseconds(10));
  ASSERT_EQ(pd()->QInCount, 5U);
  EXPECT_EQ(std::memcmp(pd()->QInAddr, pattern(5, 0x40).data(), 5), 0);
  EXPECT_NE(ext(*adapter_)->IntIrpInfo.pIrp, nullptr);
}

TEST_F(SetupTest, TheXoffPointFollowsTheReceiveQueueSetupMakes) {
  // Line settings taken before there is a queue: the point is measured against a queue of 0.
  _DCB dcb{};
  in_driver([&] { functions().pPortGetCommState(pd(), &dcb); });
  BOOL set = 0;
  in_driver([&] { set = functions().pPortSetCommState(pd(), &dcb, fXonLim | fXoffLim); });
  ASSERT_EQ(set, 1);
  ASSERT_EQ(setup(nullptr, 4096), 1);
  EXPECT_EQ(port()->m_XOffPoint, 4096U - 2304U);

  // A first byte received is far from the point: the peer is not stopped.
  firmware(*adapter_).queue_bulk_in(pattern(1));
  m().advance(sim::milliseconds(10));
  ASSERT_EQ(pd()->QInCount, 1U);
  EXPECT_TRUE(firmware(*adapter_).take_bulk_out().empty());
  EXPECT_EQ(port()->m_HSFlag & HS_XOFF_SENT, 0);
}

// Without a receive queue no pump runs after Setup, yet Write starts the transmit pump: a later
// Setup must not replace the ring under the chunk it is sending.
TEST_F(SetupTest, ATransmitTransferStartedByWriteIsCancelledBeforeTheRingIsReplaced) {
  ASSERT_EQ(setup(nullptr, 0), 1);
  port()->m_dcb.BaudRate = 0xFF18;  // 9600 as an index code: a write takes all it is given
  adapter_->device->fail_next(devices::Pipe::BulkOut, devices::PipeFailure::Never);
  ASSERT_EQ(write(pattern(100)).count, 100U);
  m().advance(sim::milliseconds(5));
  ASSERT_EQ(port()->OutPipeStop, 0);

  const std::size_t mark = log_mark();
  ASSERT_EQ(setup(nullptr, 4096), 1);
  EXPECT_TRUE(logged_since(mark, "KRLUSB.SYS: Exit CancelOutIrp() Success"));

  adapter_->device->fail_next(devices::Pipe::BulkOut, devices::PipeFailure::Never, 0);
  firmware(*adapter_).take_bulk_out();
  ASSERT_EQ(write(pattern(5, 0x70)).count, 5U);
  m().advance(sim::milliseconds(5));
  EXPECT_EQ(firmware(*adapter_).take_bulk_out(), pattern(5, 0x70));
}

TEST_F(SetupTest, AFailedAllocationEndsSetupBeforeAnyPumpStarts) {
  struct Case {
    const char* what;
    std::function<bool()> missing;
  };
  // Each Setup fails the next buffer on its way: the ones before it were made by the Setups
  // before (the interrupt-data and XON/XOFF buffers are made once).
  const Case cases[] = {
      {"receive queue", [] { return pd()->QInAddr == nullptr; }},
      {"auxiliary buffer", [] { return port()->m_pAuxInBuf == nullptr; }},
      {"transmit ring", [] { return port()->TxQAddr == nullptr && pd()->QOutAddr == nullptr; }},
      {"interrupt data", [] { return port()->QIntAddr == nullptr; }},
      {"XON/XOFF buffer", [] { return port()->XOnOffBuf == nullptr; }},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    k().verifier().fail_nth_allocation(i + 1);
    const std::size_t mark = log_mark();
    EXPECT_EQ(setup(nullptr, 1024), 0);
    EXPECT_FALSE(k().verifier().failure_pending());
    EXPECT_TRUE(cases[i].missing());
    EXPECT_TRUE(logged_since(mark, "KRLUSB.SYS: Exit Setup(): out of memory"));
    EXPECT_EQ(HaveRead, 0);
    EXPECT_EQ(HaveInt, 0);
    EXPECT_FALSE(receive_pump_out());
  }
  ASSERT_EQ(setup(nullptr, 1024), 1);
  EXPECT_EQ(HaveRead, 1);
  m().advance(sim::milliseconds(5));
  EXPECT_TRUE(receive_pump_out());
}

// The ring of the last open period is gone; a write must not find its size still standing.
TEST_F(SetupTest, AfterASetupThatFailedInANewOpenPeriodWriteFindsNoRing) {
  ASSERT_EQ(setup(nullptr, 0), 1);
  BOOL closed = 0;
  in_driver([&] { closed = functions().pPortClose(pd()); });
  ASSERT_EQ(closed, 1);
  ASSERT_NE(open_port("COM5"), nullptr);
  k().verifier().fail_nth_allocation(1);
  ASSERT_EQ(setup(nullptr, 1024), 0);
  const Transfer t = write(pattern(10));
  EXPECT_EQ(t.result, 1);
  EXPECT_EQ(t.count, 0U);
  EXPECT_EQ(pd()->dwCommError, CE_TXFULL);
}

TEST_F(SetupTest, ATransferThatCannotBeCancelledKeepsTheBuffersItMayUse) {
  ASSERT_EQ(setup(nullptr, 0), 1);
  PUCHAR ring = port()->TxQAddr;
  // A receive transfer whose completion never tells the canceller that it is done.
  PumpRequest receive;
  receive.info = &ext(*adapter_)->InIrpInfo;
  receive.signal_cancel_event = false;
  in_driver([&] { submit_pump_request(fdo(*adapter_), receive); });
  HaveRead = 1;

  EXPECT_EQ(setup(nullptr, 2048, nullptr, 100), 0);
  EXPECT_TRUE(logged("KRLUSB.SYS: Exit CancelInIrp(): CancelIrp(): failed"));
  EXPECT_TRUE(logged("KRLUSB.SYS: Exit Setup(): a transfer could not be cancelled, the queues stay as they are"));
  EXPECT_EQ(pd()->QInAddr, nullptr);
  EXPECT_EQ(pd()->QOutAddr, ring);
  EXPECT_EQ(port()->TxQAddr, ring);
  EXPECT_EQ(port()->m_MiscFlags & kOwnership, 0);
  // The pumps still count as started, so the next Setup cancels again before it goes on.
  EXPECT_EQ(HaveRead, 1);
  // The stand-in request did come back, only without telling the canceller: the driver cannot
  // know that and keeps every buffer from now on; the test knows, and lets them go again.
  ASSERT_EQ(receive.completions, 1);
  ASSERT_EQ(NC_StrayTransfer, 1);
  NC_StrayTransfer = 0;

  const std::size_t mark = log_mark();
  ASSERT_EQ(setup(nullptr, 2048), 1);
  EXPECT_TRUE(logged_since(mark, "KRLUSB.SYS: Exit CancelInIrp() Success"));
  EXPECT_EQ(pd()->QInSize, 2048U);
}

}  // namespace
}  // namespace krlusb_test
