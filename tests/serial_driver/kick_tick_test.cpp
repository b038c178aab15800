// The transmit kick tick: every 100 ms it starts an idle transmit pump when bytes or a flow-control
// character wait and the adapter has not stopped output; together with the receive side it lets a
// peer that was stopped go on again.
#include "tests/serial_driver/pump_fixture.h"

namespace krlusb_test {
namespace {

using namespace krlusb;
using Bytes = std::vector<std::uint8_t>;

class KickTickTest : public PumpTest {
 protected:
  void SetUp() override {
    PumpTest::SetUp();
    start_pumps();
  }
  // The receive pump goes on from a queue that holds `count` bytes.
  void restart_receiving_at(ULONG count) {
    in_driver([] { CancelInIrp(port()); });
    pd()->QInCount = count;
    pd()->QInPut = count;
    start_receive_pump();
  }
  // The queue reaches XoffLim with the modem-control byte at `mcr`: XOFF goes out.
  void fill_until_xoff(UCHAR mcr) {
    port()->m_dcb.XoffLim = 2304;
    port()->m_dcb.XonLim = 256;
    port()->MCR = mcr;
    restart_receiving_at(2300);
    receive(pattern(10));
    settle(100);
    ASSERT_EQ(out(), (std::vector<Bytes>{{kXoff}}));
  }
  // The client read it all and the adapter asks for XON: it goes out.
  void drain_until_xon() {
    pd()->QInCount = 0;
    message(0, 4);
    settle(100);
    ASSERT_EQ(out(), (std::vector<Bytes>{{kXon}}));
  }
};

TEST_F(KickTickTest, TheAdaptersStopHoldsOutputUntilItsStartAndTheNextTick) {
  message(0, 1);
  queue_tx(pattern(10));
  kick();
  settle(300);
  EXPECT_TRUE(out().empty());

  message(0, 2);
  EXPECT_TRUE(out().empty());
  settle(100);
  EXPECT_EQ(out(), (std::vector<Bytes>{pattern(10)}));
}

TEST_F(KickTickTest, AnIdlePumpSendsADueFlowCharacterWithNothingWritten) {
  struct Case {
    const char* name;
    UCHAR hs_flag;
    ULONG count;
    std::vector<std::uint8_t> messages;  // types, in order
    std::vector<Bytes> sent;
  };
  for (const Case& c : {
           Case{"the adapter asks for XOFF", 0, 0, {3}, {{kXoff}}},
           Case{"the adapter asks for XON after our XOFF", HS_XOFF_SENT, 0, {4}, {{kXon}}},
           Case{"XON asked while the queue is above XonLim", HS_XOFF_SENT, 300, {4}, {}},
           Case{"nothing due", 0, 0, {}, {}},
           Case{"output stopped", 0, 0, {1, 3}, {}},
       }) {
    SCOPED_TRACE(c.name);
    port()->m_dcb.XonLim = 256;
    port()->m_HSFlag = c.hs_flag;
    pd()->QInCount = c.count;
    for (std::uint8_t type : c.messages) message(0, type);
    settle(100);
    EXPECT_EQ(out(), c.sent);
    message(0, 9);  // drops whatever request is left
  }
}

TEST_F(KickTickTest, APeerStoppedByXoffAndRtsIsLetGoWhenTheQueueDrains) {
  port()->m_XOffPoint = kRing - 2304;
  fill_until_xoff(MCR_OUT2 | MCR_RTS | MCR_DTR);
  EXPECT_EQ(requests(), (std::vector<devices::VendorRequest>{{USBKRL_SET_MODEM_CONTROL, false, {0x09}}}));

  // The client reads it all; the adapter says its side drained.
  pd()->QInGet = pd()->QInPut;
  drain_until_xon();
  EXPECT_EQ(requests(), (std::vector<devices::VendorRequest>{{USBKRL_SET_MODEM_CONTROL, false, {0x0B}}}));
  EXPECT_EQ(port()->MCR, MCR_OUT2 | MCR_RTS | MCR_DTR);
  EXPECT_EQ(port()->m_HSFlag & (HS_RTS_DROPPED | HS_XOFF_SENT), 0);
}

// Anything else that sets the modem-control byte decides RTS from then on: the XON leaves it be.
TEST_F(KickTickTest, AnRtsEscapeAfterTheDropTakesOverFromTheXon) {
  fill_until_xoff(MCR_OUT2 | MCR_RTS | MCR_DTR);
  requests();
  BOOL escaped = FALSE;
  in_driver([&] { escaped = SecondaryEscapeFunction(CLRRTS, 0, nullptr, port()); });
  ASSERT_TRUE(escaped);
  EXPECT_EQ(port()->m_HSFlag & HS_RTS_DROPPED, 0);
  requests();

  drain_until_xon();
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(port()->MCR & MCR_RTS, 0);
}

// RTS that the client had taken down before the queue filled is not the XON's to raise.
TEST_F(KickTickTest, AnRtsThatWasDownStaysDownAfterTheXon) {
  fill_until_xoff(MCR_OUT2 | MCR_DTR);
  EXPECT_EQ(port()->m_HSFlag & HS_RTS_DROPPED, 0);
  requests();

  drain_until_xon();
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(port()->MCR, MCR_OUT2 | MCR_DTR);
}

}  // namespace
}  // namespace krlusb_test
