// The pumps when the adapter goes: nothing is started or sent again, every request is freed, and
// a transfer that could not be taken back keeps the memory it may still write into.
#include "tests/serial_driver/pump_fixture.h"
#include "tests/serial_driver/pump_request.h"

namespace krlusb_test {
namespace {

using namespace krlusb;

class PumpRemovalTest : public PumpTest {
 protected:
  void SetUp() override {
    PumpTest::SetUp();
    start_pumps();
  }
};

TEST_F(PumpRemovalTest, NothingIsSentOrStartedOnceTheAdapterIsGone) {
  struct Case {
    const char* name;
    std::function<void()> go;
  };
  for (const Case& c : {Case{"unplugged", [this] { unplug(adapter_->name); }},
                        Case{"stopped", [this] { pnp(adapter_->name, IRP_MN_STOP_DEVICE); }}}) {
    SCOPED_TRACE(c.name);
    // A transmit transfer the adapter holds, receive and status transfers outstanding.
    adapter_->device->fail_next(devices::Pipe::BulkOut, devices::PipeFailure::Never);
    queue_tx(pattern(100));
    kick();
    settle();
    ASSERT_NE(extension()->OutIrpInfo.pIrp, nullptr);
    c.go();
    EXPECT_EQ(port()->m_pDeviceObject, nullptr);
    EXPECT_EQ(pump_irps(), 0U);

    // Neither the kick tick nor a Write or Setup start anything.
    const std::size_t submitted = transfers_.submitted;
    in_driver([] {
      NC_StartIdleTxPump(port(), TRUE);
      NC_OutFifo_Complete(nullptr, nullptr, port());
      NC_InFifo_Complete(nullptr, nullptr, port());
      NC_Interrupt_Complete(nullptr, nullptr, port());
    });
    settle(500);
    EXPECT_EQ(transfers_.submitted, submitted);
    EXPECT_EQ(pump_irps(), 0U);
    // The port goes as the port host deletes it; a leak would be reported when the driver unloads.
    in_driver([] { KRLUSB_DeleteAll(); });
    if (std::string(c.name) == "unplugged") {
      adapter_ = &plug_and_open("5");
      give_queues();
      start_pumps();
    }
  }
}

// A completion that arrives while the device leaves the list lets its request go and starts nothing.
TEST_F(PumpRemovalTest, WhileTheDeviceLeavesTheListCompletionsResubmitNothing) {
  extension()->Withdrawing = TRUE;
  const std::size_t submitted = transfers_.submitted;
  receive(pattern(5));
  message(0x10, 0);
  EXPECT_TRUE(logged("KRLUSB.SYS: + IN IRP came back to a closed port or a device that is leaving"));
  EXPECT_TRUE(logged("KRLUSB.SYS: + INT IRP came back to a closed port or a device that is leaving"));
  EXPECT_EQ(extension()->InIrpInfo.pIrp, nullptr);
  EXPECT_EQ(extension()->IntIrpInfo.pIrp, nullptr);
  EXPECT_NE(KeReadStateEvent(&extension()->InIrpInfo.CancelEvent), 0);
  EXPECT_EQ(pd()->QInCount, 0U);
  queue_tx(pattern(10));
  kick();
  settle(200);
  EXPECT_EQ(transfers_.submitted, submitted);
  // The idle transmit request goes with the device.
  extension()->Withdrawing = FALSE;
  unplug(adapter_->name);
  EXPECT_EQ(pump_irps(), 0U);
}

// Closing with a receive transfer that never lets go: the port's buffers are not freed under it
// by the next open, but left to it.
TEST_F(PumpRemovalTest, ATransferThatCannotBeCancelledKeepsThePortsBuffers) {
  in_driver([] { CancelInIrp(port()); });
  PumpRequest stray;
  stray.info = &extension()->InIrpInfo;
  stray.signal_cancel_event = false;
  in_driver([&] { submit_pump_request(fdo(*adapter_), stray); });
  settle();
  const std::vector<PUCHAR> buffers = {pd()->QInAddr, port()->TxQAddr, port()->m_pAuxInBuf, port()->XOnOffBuf,
                                       port()->QIntAddr};
  in_driver([] { Close(pd()); });
  EXPECT_EQ(NC_StrayTransfer, 1);
  ASSERT_NE(open_port("COM5"), nullptr);
  EXPECT_TRUE(logged("KRLUSB.SYS: + A transfer that could not be cancelled may still use the port's buffers: "
                     "they are left to it"));
  EXPECT_EQ(pd()->QInAddr, nullptr);
  EXPECT_EQ(port()->TxQAddr, nullptr);
  EXPECT_EQ(port()->m_pAuxInBuf, nullptr);
  // Still allocated: freeing them here would trip the verifier had Open freed them.
  in_driver([&] {
    for (PUCHAR buffer : buffers) NC_Free(buffer);
  });

  // The transfer comes back with the port object as its context: deleting the port keeps it.
  const POURPORTDATA kept = port();
  in_driver([] { KRLUSB_DeleteAll(); });
  EXPECT_EQ(pOurPort, nullptr);
  EXPECT_TRUE(logged("KRLUSB.SYS: + A transfer may still come back to COM5: its port object is kept"));
  in_driver([&] { NC_Free(kept); });
}

}  // namespace
}  // namespace krlusb_test
