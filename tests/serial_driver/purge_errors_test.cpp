// Purging either queue, and handing out errors: pending communication errors, ClearError and
// GetError.
#include <array>
#include <cstring>

#include "tests/serial_driver/pump_request.h"
#include "tests/serial_driver/queue_fixture.h"

namespace krlusb_test {
namespace {

using namespace krlusb;

// Codes the write callback reported, in order; it lives at namespace scope, so SetUp and each case
// clear it before use.
std::vector<ULONG> notified;
// Has the shape pPortSetWriteCallBack takes and keeps only the notification code, so a case
// compares the list against CN_TRANSMIT entries.
void record(_PORTDATA* /*block*/, ULONG /*ref*/, ULONG code, ULONG /*events*/) { notified.push_back(code); }

class PurgeErrorsTest : public QueueTest {
 protected:
  void SetUp() override {
    QueueTest::SetUp();
    notified.clear();
  }
  BOOL purge(ULONG type) {
    BOOL result = 0;
    in_driver([&] { result = functions().pPortPurge(pd(), type); });
    return result;
  }
  // The error is preset to 0x7777 so a test can see that ClearError wrote it; the call itself must
  // return 1.
  LONG clear_error(_COMSTAT* status = nullptr) {
    LONG error = 0x7777;
    BOOL result = 0;
    in_driver([&] { result = functions().pPortClearError(pd(), status, &error); });
    EXPECT_EQ(result, 1);
    return error;
  }
  // The 200-byte client transmit queue handed to Setup in the client-queue case.
  std::array<UCHAR, 200> client_tx_{};
  // Bytes 0 to 15, the receive ring that own_receive_ring gives the port, so read bytes equal
  // their ring positions.
  std::vector<std::uint8_t> rx_ring_ = pattern(16);
};

TEST_F(PurgeErrorsTest, ATransmitPurgeEmptiesTheQueueAndNotifiesOnlyWhenItHeldBytes) {
  struct Case {
    const char* what;
    bool client_queue;
    ULONG trigger;
    ULONG waiting;
    std::size_t notifications;
  };
  // A notification comes only when a trigger is set and bytes were waiting: with 100 bytes and no
  // trigger, or trigger 1 and an empty queue, the list stays empty.
  const Case cases[] = {
      {"internal ring, 100 waiting", false, 1, 100, 1},
      {"internal ring, empty", false, 1, 0, 0},
      {"internal ring, no trigger", false, 0, 100, 0},
      {"client queue, 100 waiting", true, 1, 100, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    notified.clear();
    ASSERT_EQ(c.client_queue ? setup(nullptr, 0, client_tx_.data(), 200) : setup(nullptr, 0), 1);
    // Output is held, so written bytes stay queued until the purge.
    port()->Int_flag = IF_STOP_OUT;
    port()->m_dcb.BaudRate = 0xFF1B;
    in_driver([&] { functions().pPortSetWriteCallBack(pd(), c.trigger, record, 9); });
    // Both descriptions of the internal ring start at 50, so the purge's reset of every index to 0
    // shows.
    port()->TxQPut = port()->TxQGet = pd()->QOutPut = pd()->QOutGet = 50;
    if (c.waiting != 0) {
      ASSERT_EQ(write(pattern(c.waiting)).count, c.waiting);
    }
    // Preset so that the purge clearing the last error to 0 shows.
    pd()->dwLastError = IE_DEFAULT;

    EXPECT_EQ(purge(PURGE_TRANSMIT), 1);
    EXPECT_EQ(pd()->QOutCount, 0U);
    EXPECT_EQ(pd()->QOutGet, 0U);
    EXPECT_EQ(pd()->QOutPut, 0U);
    EXPECT_EQ(port()->OutPipeStatus, 1);
    if (!c.client_queue) {
      EXPECT_EQ(port()->TxQCount, 0U);
      EXPECT_EQ(port()->TxQGet, 0U);
      EXPECT_EQ(port()->TxQPut, 0U);
    } else {
      EXPECT_EQ(port()->TxQPut, 50U) << "the internal ring is not the client queue's business";
    }
    EXPECT_EQ(pd()->dwLastError, 0);
    EXPECT_EQ(notified, std::vector<ULONG>(c.notifications, CN_TRANSMIT));
  }
}

TEST_F(PurgeErrorsTest, AReceivePurgeWithoutATransferEmptiesTheRingItself) {
  ASSERT_EQ(setup(nullptr, 0), 1);
  // Get 5 and count 6 put the put index at 11, so the reset to 0 shows.
  own_receive_ring(rx_ring_, 5, 6);
  port()->m_NfyFlags = NF_RECEIVE_SENT;
  // With no receive pump started, PipeStatus is 1, so Purge empties the ring itself instead of
  // cancelling a transfer.
  ASSERT_EQ(port()->PipeStatus, 1);
  EXPECT_EQ(purge(PURGE_RECEIVE), 1);
  EXPECT_EQ(pd()->QInCount, 0U);
  EXPECT_EQ(pd()->QInGet, 0U);
  EXPECT_EQ(pd()->QInPut, 0U);
  EXPECT_EQ(port()->m_NfyFlags, 0);
  // Nothing is left for the next pump start to empty.
  EXPECT_EQ(port()->LastPurgeRx, 0);
  EXPECT_TRUE(logged("KRLUSB.SYS: Exit Purge()"));
}

TEST_F(PurgeErrorsTest, AReceivePurgeCancelsTheTransferAndTheRestartedPumpStartsOnAnEmptyRing) {
  ASSERT_EQ(setup(nullptr, 1024), 1);
  firmware(*adapter_).queue_bulk_in(pattern(10));
  m().advance(sim::milliseconds(10));
  ASSERT_EQ(pd()->QInCount, 10U);
  // PipeStatus is 0 while the receive transfer is outstanding.
  ASSERT_EQ(port()->PipeStatus, 0);

  EXPECT_EQ(purge(PURGE_RECEIVE), 1);
  EXPECT_TRUE(logged("KRLUSB.SYS: Cancel IN Pipe OK"));
  EXPECT_EQ(pd()->QInCount, 0U);
  EXPECT_EQ(pd()->QInGet, 0U);
  EXPECT_EQ(pd()->QInPut, 0U);
  EXPECT_EQ(port()->LastPurgeRx, 0);
  // The pump has a receive transfer again after the purge.
  EXPECT_NE(ext(*adapter_)->InIrpInfo.pIrp, nullptr);

  firmware(*adapter_).queue_bulk_in(pattern(3, 0x50));
  m().advance(sim::milliseconds(10));
  ASSERT_EQ(pd()->QInCount, 3U);
  // The indices were reset, so the new bytes land at the ring's start.
  EXPECT_EQ(std::memcmp(pd()->QInAddr, pattern(3, 0x50).data(), 3), 0);
}

TEST_F(PurgeErrorsTest, AReceiveTransferThatCannotBeCancelledLeavesTheRingAsItIs) {
  ASSERT_EQ(setup(nullptr, 0), 1);
  own_receive_ring(rx_ring_, 2, 5);
  // The request never signals its cancel event, so Purge's cancel cannot tell that it came back
  // and reports an error.
  PumpRequest receive;
  receive.info = &ext(*adapter_)->InIrpInfo;
  receive.signal_cancel_event = false;
  in_driver([&] { submit_pump_request(fdo(*adapter_), receive); });
  // Marks a receive transfer as outstanding, steering Purge to the cancel path.
  port()->PipeStatus = 0;
  port()->m_NfyFlags = NF_RECEIVE_SENT;

  EXPECT_EQ(purge(PURGE_RECEIVE), 1);
  EXPECT_TRUE(logged("KRLUSB.SYS: Cancel IN Pipe Error"));
  // Get 2 and count 5 are untouched: the ring is not emptied under a transfer that may still write
  // into it.
  EXPECT_EQ(pd()->QInCount, 5U);
  EXPECT_EQ(pd()->QInGet, 2U);
  // The next start of the pump empties the ring.
  EXPECT_EQ(port()->LastPurgeRx, 1);
  EXPECT_EQ(port()->m_NfyFlags, 0);
  // The stand-in request came back without telling the canceller: the driver keeps its buffers
  // for good, the test knows better and lets them go.
  ASSERT_EQ(receive.completions, 1);
  // Clears the count the uncancellable transfer left set, so later checks start from zero.
  NC_StrayTransfer = 0;
}

TEST_F(PurgeErrorsTest, AnyOtherQueueTypeChangesNothing) {
  ASSERT_EQ(setup(nullptr, 0), 1);
  port()->Int_flag = IF_STOP_OUT;
  port()->m_dcb.BaudRate = 0xFF1B;
  ASSERT_EQ(write(pattern(4)).count, 4U);
  own_receive_ring(rx_ring_, 0, 3);
  pd()->dwLastError = IE_DEFAULT;
  // Type 2 is neither PURGE_TRANSMIT nor PURGE_RECEIVE: both queues keep their bytes, yet the call
  // returns 1 and still clears the last error.
  EXPECT_EQ(purge(2), 1);
  EXPECT_EQ(pd()->QOutCount, 4U);
  EXPECT_EQ(pd()->QInCount, 3U);
  EXPECT_EQ(pd()->dwLastError, 0);
}

TEST_F(PurgeErrorsTest, ClearErrorHandsTheErrorOutOnceAndGetErrorOnlyLooks) {
  ASSERT_EQ(setup(nullptr, 0), 1);
  own_receive_ring(rx_ring_, 0, 3);
  pd()->dwLastError = static_cast<LONG>(CE_TXFULL);

  LONG error = 0;
  BOOL result = 0;
  in_driver([&] { result = functions().pPortGetError(pd(), &error); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(error, static_cast<LONG>(CE_TXFULL));
  EXPECT_EQ(pd()->dwLastError, static_cast<LONG>(CE_TXFULL));

  // The bit mask starts with every bit set, so ClearError filling it in shows; cbInque must come
  // back as the 3 queued bytes.
  _COMSTAT status{0xFFFFFFFF, 0, 0};
  EXPECT_EQ(clear_error(&status), static_cast<LONG>(CE_TXFULL));
  EXPECT_EQ(status.cbInque, 3U);
  EXPECT_EQ(status.BitMask, 0U);
  EXPECT_EQ(pd()->dwLastError, 0);
  // The error has been handed out, so a second ClearError returns 0.
  EXPECT_EQ(clear_error(), 0);
}

TEST_F(PurgeErrorsTest, ClearErrorAlsoHandsOutTheErrorThatStopsReads) {
  ASSERT_EQ(setup(nullptr, 0), 1);
  own_receive_ring(rx_ring_, 0, 4);
  // A pending communication error stops reads; the last error is set to something else, so the
  // test can tell which one ClearError returns.
  pd()->dwCommError = CE_RXOVER;
  pd()->dwLastError = 0x0600;
  EXPECT_EQ(read(4).result, 0);
  EXPECT_EQ(read(4).result, 0) << "the error stays pending";
  // ClearError returns the communication error, not the 0x0600 in dwLastError, and clears both.
  EXPECT_EQ(clear_error(), static_cast<LONG>(CE_RXOVER));
  EXPECT_EQ(pd()->dwCommError, 0U);
  EXPECT_EQ(pd()->dwLastError, 0);
  EXPECT_EQ(read(4).bytes, pattern(4));
}

// A reader that never writes: the receive ring runs almost full, and after ClearError it reads on.
TEST_F(PurgeErrorsTest, AfterAnOverrunClearErrorLetsAReceiveOnlyApplicationReadAgain) {
  _DCB dcb = port()->m_dcb;
  dcb.BaudRate = 0xFF1B;
  BOOL result = 0;
  in_driver([&] { result = functions().pPortSetCommState(pd(), &dcb, fBaudRate | fXoffLim | fXonLim); });
  ASSERT_EQ(result, 1);
  ASSERT_EQ(setup(nullptr, 4096), 1);
  firmware(*adapter_).queue_bulk_in(pattern(2400));
  m().advance(sim::milliseconds(100));
  // 2400 bytes into a 4096-byte ring with these limits leave the overrun error pending.
  ASSERT_NE(pd()->dwCommError & CE_RXOVER, 0U);

  const Transfer failed = read(100);
  EXPECT_EQ(failed.result, 0);
  // The failed read copies the pending communication error into the last error.
  EXPECT_EQ(pd()->dwLastError, static_cast<LONG>(pd()->dwCommError));
  EXPECT_NE(clear_error() & static_cast<LONG>(CE_RXOVER), 0);
  const Transfer t = read(100);
  EXPECT_EQ(t.result, 1);
  EXPECT_EQ(t.bytes, pattern(100));
}

TEST_F(PurgeErrorsTest, WithErrorsIgnoredReadAndWriteGoOnPastAPendingError) {
  ASSERT_EQ(setup(nullptr, 0), 1);
  port()->Int_flag = IF_STOP_OUT;
  port()->m_dcb.BaudRate = 0xFF1B;
  own_receive_ring(rx_ring_, 0, 2);
  pd()->dwCommError = CE_TXFULL;
  BOOL escaped = 0;
  // With errors ignored, the write takes all 3 bytes and the read returns both queued bytes, while
  // CE_TXFULL stays pending.
  in_driver([&] { escaped = functions().pPortEscapeFunction(pd(), IGNOREERRORONREADS, 0, nullptr); });
  ASSERT_EQ(escaped, 1);
  EXPECT_EQ(write(pattern(3)).count, 3U);
  EXPECT_EQ(read(2).bytes, pattern(2));
  EXPECT_EQ(pd()->dwCommError, CE_TXFULL);
}

}  // namespace
}  // namespace krlusb_test
