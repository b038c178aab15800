// The transmit pump: the ring goes out in chunks that never wrap, XOFF and XON go in between when
// they are due, and a transfer that fails or ends oddly leaves the pump where a Write or the kick
// can take it up again.
#include "tests/serial_driver/pump_fixture.h"

namespace krlusb_test {
namespace {

using namespace krlusb;
using Bytes = std::vector<std::uint8_t>;

class TransmitPumpTest : public PumpTest {};

TEST_F(TransmitPumpTest, TheRingGoesOutInChunksThatNeverWrap) {
  struct Case {
    const char* name;
    ULONG at;
    std::size_t count;
    bool client_queue;  // the stack's own queue: the internal ring's description stays as it is
    std::vector<std::size_t> chunks;
    ULONG get_after;
  };
  for (const Case& c : {Case{"from the start", 0, 100, false, {64, 36}, 100},
                        Case{"across the end", kRing - 10, 30, false, {10, 20}, 20},
                        Case{"client queue across the end", kRing - 10, 30, true, {10, 20}, 20}}) {
    SCOPED_TRACE(c.name);
    start_pumps();
    listen();
    const Bytes data = pattern(c.count, 1);
    queue_tx(data, c.at);
    if (c.client_queue) {
      port()->m_MiscFlags |= MF_CLIENT_TXQUEUE;
      port()->TxQGet = 7;
      port()->TxQCount = 9;
    }
    kick();
    settle(20);

    const auto sent = out();
    std::vector<std::size_t> sizes;
    Bytes joined;
    for (const Bytes& t : sent) {
      sizes.push_back(t.size());
      joined.insert(joined.end(), t.begin(), t.end());
    }
    EXPECT_EQ(sizes, c.chunks);
    EXPECT_EQ(joined, data);
    EXPECT_EQ(pd()->QOutCount, 0U);
    EXPECT_EQ(pd()->QOutGet, c.get_after);
    EXPECT_EQ(port()->TxQGet, c.client_queue ? 7U : c.get_after);
    EXPECT_EQ(port()->TxQCount, c.client_queue ? 9U : 0U);
    EXPECT_EQ(pd()->dwDetectedEvents & (EV_TXCHAR | EV_TXEMPTY), EV_TXCHAR | EV_TXEMPTY);
    // Told once, when the ring ran empty; the event callback with it.
    EXPECT_EQ(notes_.take(), (std::vector<vcomm::Notification>{{CN_TRANSMIT, pd()->dwDetectedEvents},
                                                               {CN_EVENT, pd()->dwDetectedEvents}}));
    // Idle with its request kept for the next start.
    EXPECT_EQ(port()->OutPipeStop, 1);
    EXPECT_EQ(port()->OutPipeStatus, 0);
    ASSERT_NE(extension()->OutIrpInfo.pIrp, nullptr);
    EXPECT_EQ(extension()->OutIrpInfo.pIrp->CurrentLocation, extension()->OutIrpInfo.pIrp->StackCount + 1);

    // Closing leaves the idle request (it was never submitted) to the pump's next start.
    in_driver([] { Close(pd()); });
    EXPECT_EQ(pump_irps(), 1U);
    reopen();
  }
}

TEST_F(TransmitPumpTest, XoffGoesOutAloneAtTheXoffPointAndOnlyOnceBeforeAnXon) {
  start_pumps();
  port()->m_XOffPoint = 1792;
  port()->m_dcb.XonLim = 256;
  pd()->QInCount = 1792;
  queue_tx(pattern(10));
  kick();
  settle(10);
  EXPECT_EQ(out(), (std::vector<Bytes>{{kXoff}, pattern(10)}));
  EXPECT_EQ(port()->m_HSFlag & (HS_XOFF_SENT | HS_XON_SENT), HS_XOFF_SENT);
  EXPECT_TRUE(logged("KRLUSB.SYS: Send XOFF out ..."));

  // Still full: the peer was told already, also when the adapter asks for XOFF once more.
  message(0, 3);
  queue_tx(pattern(5, 100));
  kick();
  settle(10);
  EXPECT_EQ(out(), (std::vector<Bytes>{pattern(5, 100)}));

  // The adapter asks for XON while the queue is still above XonLim: not yet.
  message(0, 4);
  queue_tx(pattern(3, 200));
  kick();
  settle(10);
  EXPECT_EQ(out(), (std::vector<Bytes>{pattern(3, 200)}));

  // The reader made room: the XON goes out at the next pass, before the data.
  pd()->QInCount = 256;
  queue_tx(pattern(4, 50));
  kick();
  settle(10);
  EXPECT_EQ(out(), (std::vector<Bytes>{{kXon}, pattern(4, 50)}));
  EXPECT_EQ(port()->m_HSFlag & (HS_XOFF_SENT | HS_XON_SENT), HS_XON_SENT);
  EXPECT_EQ(port()->Int_flag & (IF_SEND_XON | IF_SEND_XOFF), 0);
}

TEST_F(TransmitPumpTest, WhichFlowCharacterIsDue) {
  struct Case {
    const char* name;
    ULONG count;
    ULONG xoff_point;
    UCHAR int_flag;
    UCHAR hs_flag;
    int due;  // 0 none, else the character
  };
  constexpr ULONG kOutOfReach = kRing + 1;  // QInSize - XoffLim with Open's limits (0xFFFFFFFF)
  for (const Case& c : {
           Case{"count at the point", 1792, 1792, 0, 0, kXoff},
           Case{"count below the point", 1791, 1792, 0, 0, 0},
           Case{"point out of reach, count full", kRing - 1, kOutOfReach, 0, 0, 0},
           Case{"asked for XOFF", 0, kOutOfReach, IF_SEND_XOFF, 0, kXoff},
           Case{"XOFF already sent", 1792, 1792, IF_SEND_XOFF, HS_XOFF_SENT, 0},
           Case{"XON asked after our XOFF, room again", 256, 1792, IF_SEND_XON, HS_XOFF_SENT, kXon},
           Case{"XON asked, queue above XonLim", 257, 1792, IF_SEND_XON, HS_XOFF_SENT, 0},
           Case{"XON asked, no XOFF of ours", 0, 1792, IF_SEND_XON, 0, 0},
           Case{"XON asked, already sent", 0, 1792, IF_SEND_XON, HS_XOFF_SENT | HS_XON_SENT, 0},
           Case{"XOFF before XON", 1792, 1792, IF_SEND_XON | IF_SEND_XOFF, HS_XON_SENT, kXoff},
       }) {
    SCOPED_TRACE(c.name);
    pd()->QInCount = c.count;
    port()->m_XOffPoint = c.xoff_point;
    port()->m_dcb.XonLim = 256;
    port()->Int_flag = c.int_flag;
    port()->m_HSFlag = c.hs_flag;
    EXPECT_EQ(NC_FlowCharDue(port()), c.due != 0);
    // The pump sends what the test found due, at a start with nothing else queued.
    in_driver([] { NC_OutFifo_Complete(nullptr, nullptr, port()); });
    settle(5);
    EXPECT_EQ(out(), c.due != 0 ? std::vector<Bytes>{{static_cast<std::uint8_t>(c.due)}} : std::vector<Bytes>{});
  }
}

TEST_F(TransmitPumpTest, AStartThatCannotAllocateLeavesThePumpToTheNextKick) {
  start_pumps();
  queue_tx(pattern(10));
  k().verifier().fail_nth_allocation(1);
  kick();
  EXPECT_TRUE(logged("KRLUSB.SYS: OUT IRP Allocat Error ..."));
  EXPECT_EQ(extension()->OutIrpInfo.pIrp, nullptr);
  EXPECT_EQ(port()->OutPipeStop, 1);
  settle(110);
  EXPECT_EQ(out(), (std::vector<Bytes>{pattern(10)}));
}

// A start made while a transfer is out must not replace the request the bus holds.
TEST_F(TransmitPumpTest, AStartWhileATransferIsOutLeavesItAlone) {
  adapter_->device->fail_next(devices::Pipe::BulkOut, devices::PipeFailure::Never);
  start_pumps();
  queue_tx(pattern(10));
  kick();
  settle(5);
  PIRP outstanding = extension()->OutIrpInfo.pIrp;
  ASSERT_NE(outstanding, nullptr);
  in_driver([] { NC_OutFifo_Complete(nullptr, nullptr, port()); });
  EXPECT_TRUE(logged("KRLUSB.SYS: + OUT IRP still outstanding: no new start"));
  EXPECT_EQ(extension()->OutIrpInfo.pIrp, outstanding);
}

TEST_F(TransmitPumpTest, StopOutputHoldsAnIdlePumpButNotABusyOne) {
  start_pumps();
  // Set while a transfer is out: the ring still empties.
  queue_tx(pattern(200));
  kick();
  port()->Int_flag |= IF_STOP_OUT;
  settle(20);
  EXPECT_EQ(out().size(), 4U);
  EXPECT_EQ(pd()->QOutCount, 0U);

  // Set while idle: neither a Write nor the kick start it, and a start from Setup stops at once.
  queue_tx(pattern(10));
  kick();
  settle(300);
  EXPECT_TRUE(out().empty());
  in_driver([] { NC_OutFifo_Complete(nullptr, nullptr, port()); });
  EXPECT_TRUE(logged("KRLUSB.SYS: Int_Flag=IF_STOP_OUT, OutPipeStatus=0 "));
  EXPECT_EQ(port()->OutPipeStop, 1);
  settle(300);
  EXPECT_TRUE(out().empty());
  EXPECT_EQ(pd()->QOutCount, 10U);
}

TEST_F(TransmitPumpTest, HowATransferEndsDecidesWhoRestartsThePump) {
  using devices::Pipe;
  using devices::PipeFailure;
  struct Case {
    const char* name;
    std::function<void()> end;  // queues 100 bytes and ends a transfer of the pump somehow
    const char* logged;
    UCHAR stop;
    UCHAR status;
    bool request_kept;
    bool kick_restarts;
  };
  const Case cases[] = {
      {"cancelled",
       [this] {
         adapter_->device->fail_next(Pipe::BulkOut, PipeFailure::Never);
         queue_tx(pattern(100));
         kick();
         in_driver([] { CancelOutIrp(port()); });
         adapter_->device->fail_next(Pipe::BulkOut, PipeFailure::Never, 0);
       },
       "KRLUSB.SYS: Exit NC_OutFifo_Complete(): OUT IRP cancelled", 0, 1, false, false},
      // The idle pump's request comes back as if a transfer had ended that way.
      {"status 0 with nothing moved",
       [this] {
         queue_tx(pattern(100));
         PIRP irp = extension()->OutIrpInfo.pIrp;
         irp->IoStatus.Status = STATUS_SUCCESS;
         extension()->OutIrpInfo.pUrb->UrbBulkOrInterruptTransfer.TransferBufferLength = 0;
         complete(NC_OutFifo_Complete, irp);
       },
       "KRLUSB.SYS: Out IRP get a unknows code ...", 1, 1, true, true},
      {"another success code",
       [this] {
         queue_tx(pattern(100));
         PIRP irp = extension()->OutIrpInfo.pIrp;
         irp->IoStatus.Status = STATUS_PENDING;
         complete(NC_OutFifo_Complete, irp);
       },
       "KRLUSB.SYS: Out IRP get a unknows code ...", 1, 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_pumps();
    ASSERT_NE(extension()->OutIrpInfo.pIrp, nullptr);
    const std::size_t mark = log_mark();
    c.end();
    settle(5);
    EXPECT_TRUE(logged_since(mark, c.logged));
    EXPECT_EQ(port()->OutPipeStop, c.stop);
    EXPECT_EQ(port()->OutPipeStatus, c.status);
    EXPECT_EQ(extension()->OutIrpInfo.pIrp != nullptr, c.request_kept);
    out();

    // What no transfer took yet goes out with the next kick tick, or waits for the next Setup.
    const ULONG waiting = pd()->QOutCount;
    ASSERT_GT(waiting, 0U);
    settle(110);
    std::size_t sent = 0;
    for (const Bytes& t : out()) sent += t.size();
    EXPECT_EQ(sent, c.kick_restarts ? waiting : 0U);

    // Nothing but an idle pump's request is left, for the pump's next start.
    in_driver([] { Close(pd()); });
    EXPECT_EQ(pump_irps(), c.request_kept || c.kick_restarts ? 1U : 0U);
    reopen();
  }
}

// A transfer that fails halts its pipe: the pipe is reset and the pump goes on by itself, sending
// the chunk the adapter did not take again, so that nothing written is lost.  A stall and an
// adapter that does not answer alike.
TEST_F(TransmitPumpTest, AHaltedPipeIsResetAndWhatFailedGoesOutAgain) {
  using devices::Pipe;
  using devices::PipeFailure;
  for (const PipeFailure how : {PipeFailure::Stall, PipeFailure::Error}) {
    start_pumps();
    const std::size_t mark = log_mark();
    adapter_->device->fail_next(Pipe::BulkOut, how, 2);
    const Bytes sent = pattern(100);
    queue_tx(sent);
    kick();
    settle(20);
    EXPECT_TRUE(logged_since(mark, "KRLUSB.SYS: Out IRP HALTED ... "));
    EXPECT_TRUE(logged_since(mark, "KRLUSB.SYS: Reset pipe 1: status 0"));
    Bytes arrived;
    for (const Bytes& t : out()) arrived.insert(arrived.end(), t.begin(), t.end());
    EXPECT_EQ(arrived, sent);
    EXPECT_EQ(pd()->QOutCount, 0U);
    EXPECT_EQ(port()->OutPipeStop, 1);
    in_driver([] { Close(pd()); });
    EXPECT_EQ(pump_irps(), 1U);  // the idle pump's request, for its next start
    reopen();
  }
}

}  // namespace
}  // namespace krlusb_test
