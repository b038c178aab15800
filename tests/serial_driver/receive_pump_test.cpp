// The receive pump: packets land in place where they fit whole and touch no unread byte, otherwise
// through the auxiliary buffer; what does not fit is reported, the almost-full threshold asks the
// peer to stop, and a cancelled or failed transfer stops the pump.
#include "tests/serial_driver/pump_fixture.h"

namespace krlusb_test {
namespace {

using namespace krlusb;
using Bytes = std::vector<std::uint8_t>;

class ReceivePumpTest : public PumpTest {
 protected:
  void ring_state(ULONG put, ULONG get, ULONG count) {
    pd()->QInPut = put;
    pd()->QInGet = get;
    pd()->QInCount = count;
  }
  PUCHAR ring() { return pd()->QInAddr; }
  // The system time in milliseconds, cut as the pump stamps it.
  ULONG stamp_now() {
    LARGE_INTEGER now{};
    in_driver([&] { KeQuerySystemTime(&now); });
    return static_cast<ULONG>(now.QuadPart) / 10'000;
  }
};

TEST_F(ReceivePumpTest, PacketsLandInPlaceOrThroughTheAuxiliaryBuffer) {
  struct Segment {
    ULONG at;
    ULONG count;
  };
  struct Case {
    const char* name;
    ULONG put, get, count;
    std::size_t arriving;
    const char* path;  // what the store step logs
    std::vector<Segment> placed;
    ULONG put_after, count_after;
    bool overrun;  // CE_RXOVER
    ULONG untouched;  // a ring byte that must keep its old value
  };
  const char* direct = "KRLUSB.SYS: InQueue counter : ";
  const char* aux = "KRLUSB.SYS: FixUpInQueue counter : ";
  const char* dropped = "KRLUSB.SYS: IN IRP SECCUSS & RXFULL ...";
  const Case cases[] = {
      {"empty ring", 0, 0, 0, 64, direct, {{0, 64}}, 64, 64, false, 64},
      {"a packet that ends at the end", 4032, 4032, 0, 64, direct, {{4032, 64}}, 4096, 64, false, 0},
      {"put standing at the end wraps first", 4096, 100, 3996, 10, aux, {{0, 10}}, 10, 4006, false, 10},
      {"the auxiliary copy wraps", 4090, 4080, 10, 20, aux, {{4090, 6}, {0, 14}}, 14, 30, false, 14},
      {"the reader 10 bytes ahead", 100, 110, 4086, 20, aux, {{100, 10}}, 110, 4096, true, 110},
      {"a direct packet that would fill the ring", 0, 64, 4032, 64, dropped, {}, 0, 4032, true, 64},
      {"a full ring", 200, 200, 4096, 5, aux, {}, 200, 4096, true, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::fill(ring(), ring() + kRing, 0xEE);
    ring_state(c.put, c.get, c.count);
    port()->m_NfyFlags |= NF_TIMEOUT_PHASE;
    start_receive_pump();
    const std::size_t mark = log_mark();
    const ULONG before = stamp_now();
    const Bytes data = pattern(c.arriving, 1);
    receive(data);

    EXPECT_TRUE(logged_since(mark, c.path));
    std::size_t next = 0;
    for (const Segment& s : c.placed) {
      for (ULONG i = 0; i < s.count; i++) ASSERT_EQ(ring()[s.at + i], data[next++]) << "at " << s.at + i;
    }
    EXPECT_EQ(ring()[c.untouched], 0xEE);
    EXPECT_EQ(pd()->QInPut, c.put_after);
    EXPECT_EQ(pd()->QInCount, c.count_after);
    EXPECT_EQ(pd()->QInGet, c.get);
    EXPECT_EQ((pd()->dwCommError & CE_RXOVER) != 0, c.overrun);
    // Every completion: EV_RXCHAR, the time-out phase over, and the time of the receive.
    EXPECT_NE(pd()->dwDetectedEvents & EV_RXCHAR, 0U);
    EXPECT_EQ(port()->m_NfyFlags & NF_TIMEOUT_PHASE, 0);
    EXPECT_GE(pd()->dwLastReceiveTime, before);
    EXPECT_LE(pd()->dwLastReceiveTime, stamp_now());
    // The pump goes on.
    EXPECT_EQ(port()->PipeStatus, 0);
    reopen();
  }
}

TEST_F(ReceivePumpTest, TheClientIsToldOnceUntilItReadsAndNeverWithoutATrigger) {
  listen();
  start_receive_pump();
  receive(pattern(3));
  receive(pattern(3));
  auto told = notes_.take();
  ASSERT_EQ(told.size(), 2U);
  EXPECT_EQ(told[0].code, CN_RECEIVE);
  EXPECT_EQ(told[1].code, CN_EVENT);
  // Read re-arms the receive notification; the event notification stays delivered.
  port()->m_NfyFlags &= static_cast<UCHAR>(~NF_RECEIVE_SENT);
  receive(pattern(3));
  told = notes_.take();
  ASSERT_EQ(told.size(), 1U);
  EXPECT_EQ(told[0].code, CN_RECEIVE);

  port()->m_NfyFlags &= static_cast<UCHAR>(~NF_RECEIVE_SENT);
  port()->m_RxTrigger = NC_NO_TRIGGER;
  receive(pattern(3));
  EXPECT_TRUE(notes_.take().empty());
  EXPECT_EQ(pd()->QInCount, 12U);
}

TEST_F(ReceivePumpTest, AlmostFullAsksThePeerToStopAndTellsTheClient) {
  listen();
  port()->m_dcb.XoffLim = 2304;
  port()->MCR = MCR_OUT2 | MCR_RTS | MCR_DTR;
  ring_state(2300, 0, 2300);
  start_receive_pump();
  receive(pattern(10));
  EXPECT_TRUE(logged("KRLUSB.SYS: InQueue almost full ..."));
  EXPECT_EQ(pd()->QInCount, 2310U);
  EXPECT_NE(pd()->dwCommError & CE_RXOVER, 0U);
  EXPECT_EQ(pd()->dwLastError & 0x0600, 0x0600);
  EXPECT_NE(port()->Int_flag & IF_SEND_XOFF, 0);
  EXPECT_EQ(port()->MCR, MCR_OUT2 | MCR_DTR);
  EXPECT_NE(port()->m_HSFlag & HS_RTS_DROPPED, 0);
  // Sent from dispatch level through the worker thread, with the value the port holds.
  EXPECT_EQ(requests(), (std::vector<devices::VendorRequest>{{USBKRL_SET_MODEM_CONTROL, false, {0x09}}}));
  // Told from the almost-full step; the notify step of the same completion finds both told.
  auto told = notes_.take();
  ASSERT_EQ(told.size(), 2U);
  EXPECT_EQ(told[0].code, CN_RECEIVE);
  EXPECT_EQ(told[1].code, CN_EVENT);

  // Each further direct packet at the threshold drops RTS again.
  receive(pattern(10));
  EXPECT_EQ(requests(), (std::vector<devices::VendorRequest>{{USBKRL_SET_MODEM_CONTROL, false, {0x09}}}));
  EXPECT_TRUE(notes_.take().empty());
}

// Stopped cleanly: the next start (the next Setup) makes its request afresh.
TEST_F(ReceivePumpTest, AStartThatCannotAllocateLeavesThePumpStopped) {
  k().verifier().fail_nth_allocation(1);
  start_receive_pump();
  EXPECT_TRUE(logged("KRLUSB.SYS: INT IRP Allocat Error ..."));
  EXPECT_EQ(extension()->InIrpInfo.pIrp, nullptr);
  EXPECT_EQ(port()->PipeStatus, 1);
  start_receive_pump();
  receive(pattern(5));
  EXPECT_EQ(pd()->QInCount, 5U);
}

TEST_F(ReceivePumpTest, ACancelledTransferEmptiesTheRingAndStopsThePump) {
  start_receive_pump();
  receive(pattern(30));
  port()->Int_flag = IF_START_IN | IF_SEND_XON;
  UCHAR result = FALSE;
  in_driver([&] { result = CancelInIrp(port()); });
  EXPECT_EQ(result, TRUE);
  EXPECT_TRUE(logged("KRLUSB.SYS: + IN IRP cancelled"));
  EXPECT_EQ(pd()->QInCount, 0U);
  EXPECT_EQ(pd()->QInGet, 0U);
  EXPECT_EQ(pd()->QInPut, 0U);
  EXPECT_EQ(port()->Int_flag, IF_SEND_XON);
  EXPECT_EQ(extension()->InIrpInfo.pIrp, nullptr);
  receive(pattern(5));
  EXPECT_EQ(pd()->QInCount, 0U);
}

TEST_F(ReceivePumpTest, AFailedTransferResetsThePipeAndThePumpGoesOn) {
  start_pumps();
  receive(pattern(30));
  adapter_->device->fail_next(devices::Pipe::BulkIn, devices::PipeFailure::Error);
  receive(pattern(5));
  EXPECT_EQ(count_logged("KRLUSB.SYS: In IRP HALTED ... "), 2U);
  // The halted pipe is reset and the pump restarted: what the adapter still had arrives, and so
  // does what comes later, without waiting for the next Setup.
  EXPECT_NE(extension()->InIrpInfo.pIrp, nullptr);
  EXPECT_EQ(pd()->QInCount, 35U);
  settle(300);
  receive(pattern(5));
  EXPECT_EQ(pd()->QInCount, 40U);
}

}  // namespace
}  // namespace krlusb_test
