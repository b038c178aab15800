// The status pump: each two-byte message of the adapter becomes the modem-status shadows, events
// and the requests of the transmit pump; a failed or cancelled transfer stops the pump.
#include "tests/serial_driver/pump_fixture.h"

namespace krlusb_test {
namespace {

using namespace krlusb;

class StatusPumpTest : public PumpTest {
 protected:
  void SetUp() override {
    PumpTest::SetUp();
    in_driver([] { NC_Interrupt_Complete(nullptr, nullptr, port()); });
  }
};

TEST_F(StatusPumpTest, MessagesAreDecoded) {
  struct Case {
    const char* name;
    std::uint8_t first, type;
    UCHAR int_before;
    UCHAR shadow;  // both shadows after the message (0xAA: untouched)
    ULONG events;
    UCHAR int_after;
  };
  constexpr ULONG kAllLines = EV_CTS | EV_DSR | EV_RingTe | EV_RLSD | EV_CTSS | EV_DSRS | EV_RING | EV_RLSDS;
  for (const Case& c : {
           Case{"modem status CTS, CTS and DSR held", 0x31, 0, 0, 0x31, EV_CTS | EV_CTSS | EV_DSRS, 0},
           Case{"modem status nothing", 0x00, 0, 0, 0x00, 0, 0},
           Case{"modem status everything", 0xFF, 0, 0, 0xFF, kAllLines, 0},
           Case{"stop output", 0x55, 1, 0, 0xAA, 0, IF_STOP_OUT},
           Case{"start output", 0, 2, 0x0F, 0xAA, 0, 0x0E},
           Case{"send XOFF", 0, 3, 0, 0xAA, 0, IF_SEND_XOFF},
           Case{"send XON", 0, 4, 0, 0xAA, 0, IF_SEND_XON},
           Case{"start in", 0, 5, 0, 0xAA, 0, IF_START_IN},
           Case{"unknown type drops every request", 0, 9, IF_STOP_OUT | IF_SEND_XOFF | IF_SEND_XON, 0xAA, 0,
                IF_START_IN},
       }) {
    SCOPED_TRACE(c.name);
    // The stack named a shadow byte of its own: both copies follow.
    UCHAR client_shadow = 0xAA;
    port()->m_pMsrShadow = &client_shadow;
    pd()->bMSRShadow = 0xAA;
    pd()->dwDetectedEvents = 0;
    port()->Int_flag = c.int_before;
    message(c.first, c.type);
    EXPECT_EQ(client_shadow, c.shadow);
    EXPECT_EQ(pd()->bMSRShadow, c.shadow);
    EXPECT_EQ(pd()->dwDetectedEvents, c.events);
    EXPECT_EQ(port()->Int_flag, c.int_after);
    port()->m_pMsrShadow = &pd()->bMSRShadow;
  }
  EXPECT_TRUE(logged("KRLUSB.SYS: Get Start_IN from F/W ..."));
  // The pump is still there for the next message.
  ASSERT_NE(extension()->IntIrpInfo.pIrp, nullptr);
}

TEST_F(StatusPumpTest, AFailedOrCancelledTransferStopsThePump) {
  struct Case {
    const char* name;
    std::function<void()> end;
    const char* logged;
  };
  const Case cases[] = {
      {"failed", [this] { adapter_->device->fail_next(devices::Pipe::InterruptIn, devices::PipeFailure::Error); },
       "KRLUSB.SYS: Interrupt IRP HALTED ==> c0000001"},
      {"cancelled", [this] { in_driver([] { CancelIntIrp(port()); }); }, "KRLUSB.SYS: INT IRP cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t mark = log_mark();
    c.end();
    settle();
    EXPECT_TRUE(logged_since(mark, c.logged));
    EXPECT_EQ(extension()->IntIrpInfo.pIrp, nullptr);
    // A restart that cannot allocate leaves it stopped too.
    k().verifier().fail_nth_allocation(1);
    in_driver([] { NC_Interrupt_Complete(nullptr, nullptr, port()); });
    EXPECT_TRUE(logged_since(mark, "KRLUSB.SYS: INT IRP Allocat Error ..."));
    EXPECT_EQ(extension()->IntIrpInfo.pIrp, nullptr);
    port()->Int_flag = 0;
    message(0, 1);
    EXPECT_EQ(port()->Int_flag, 0);
    in_driver([] { NC_Interrupt_Complete(nullptr, nullptr, port()); });
    settle();
  }
}

}  // namespace
}  // namespace krlusb_test
