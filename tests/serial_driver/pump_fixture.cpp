/*
 * Prepares the pump tests: after COM5 is plugged and opened, the port gets kRing-byte receive and
 * transmit rings, an XON/XOFF pair and a five-byte interrupt buffer, and the host controller
 * reports its transfers to TransferLog. Tests start the pumps by calling their completion routines
 * directly, feed the firmware interrupt messages or received bytes, let the machine settle, and
 * then take the bytes that reached the bulk OUT endpoint. The observer is added in SetUp and
 * removed in TearDown before the port fixture tears down.
 */
#include "tests/serial_driver/pump_fixture.h"

#include "devices/serial_adapter/descriptors.h"
#include "platform/usb/host_controller.h"

namespace krlusb_test {

using namespace krlusb;

void TransferLog::transfer_submitted(const usb::TransferEvent& /*event*/) { submitted++; }

// Only successful bulk OUT completions are kept, so the log holds what actually left for the peer.
void TransferLog::transfer_completed(const usb::TransferEvent& event) {
  if (event.endpoint == devices::kBulkOutEndpoint && event.status == USBD_STATUS_SUCCESS) {
    out_.emplace_back(event.data.begin(), event.data.end());
  }
}

// Emptying the log lets each take see only the transfers since the last one.
std::vector<std::vector<std::uint8_t>> TransferLog::take_out() { return std::exchange(out_, {}); }

void PumpTest::SetUp() {
  adapter_ = &plug_and_open("5");
  ASSERT_NE(pOurPort, nullptr);
  m().host_controller().add_observer(transfers_);
  give_queues();
  // Drops the vendor requests made while opening, so tests compare only their own.
  requests();
}

void PumpTest::give_queues() {
  in_driver([] {
    POURPORTDATA pOpd = port();
    pOpd->m_pd.QInAddr = static_cast<PUCHAR>(NC_Allocate(kRing));
    pOpd->m_pd.QInSize = kRing;
    pOpd->m_pAuxInBuf = static_cast<PUCHAR>(NC_Allocate(NC_AUX_IN_SIZE));
    pOpd->TxQAddr = static_cast<PUCHAR>(NC_Allocate(kRing));
    pOpd->TxQSize = kRing;
    // The client's output queue and the transmit ring share one buffer.
    pOpd->m_pd.QOutAddr = pOpd->TxQAddr;
    pOpd->m_pd.QOutSize = kRing;
    pOpd->XOnOffBuf = static_cast<PUCHAR>(NC_Allocate(2));
    // Index 0 holds XON and index 1 holds XOFF.
    pOpd->XOnOffBuf[0] = kXon;
    pOpd->XOnOffBuf[1] = kXoff;
    pOpd->QIntAddr = static_cast<PUCHAR>(NC_Allocate(5));
    pOpd->m_MiscFlags |= MF_RXQUEUE_OURS;
    // The receive-queue count at which XOFF is due; a test that sets XoffLim must reset this point
    // too.
    pOpd->m_XOffPoint = kRing - pOpd->m_dcb.XoffLim;
  });
}

void PumpTest::reopen() {
  in_driver([] { Close(pd()); });
  ASSERT_NE(open_port("COM5"), nullptr);
  // Closing and reopening leaves the port without the fixture's queues, so they are given again.
  give_queues();
}

void PumpTest::TearDown() {
  m().host_controller().remove_observer(transfers_);
  PortTest::TearDown();
}

void PumpTest::start_receive_pump() {
  in_driver([] { NC_InFifo_Complete(nullptr, nullptr, port()); });
}

void PumpTest::start_pumps() {
  in_driver([] {
    HaveRead = 1;
    NC_InFifo_Complete(nullptr, nullptr, port());
    ReadTimer();
    NC_OutFifo_Complete(nullptr, nullptr, port());
    HaveInt = 1;
    NC_Interrupt_Complete(nullptr, nullptr, port());
  });
}

void PumpTest::queue_tx(const std::vector<std::uint8_t>& bytes, ULONG at) {
  POURPORTDATA pOpd = port();
  // Writes wrap at kRing: with at = kRing - 2 and four bytes, two land at the end, two at the
  // start, and TxQPut becomes 2; the same state is then copied into the client's QOut fields.
  for (std::size_t i = 0; i < bytes.size(); i++) pOpd->TxQAddr[(at + i) % kRing] = bytes[i];
  const auto count = static_cast<ULONG>(bytes.size());
  pOpd->TxQGet = at;
  pOpd->TxQCount = count;
  pOpd->TxQPut = (at + count) % kRing;
  pOpd->m_pd.QOutGet = pOpd->TxQGet;
  pOpd->m_pd.QOutCount = pOpd->TxQCount;
  pOpd->m_pd.QOutPut = pOpd->TxQPut;
}

void PumpTest::message(std::uint8_t first, std::uint8_t type) {
  firmware(*adapter_).queue_interrupt({first, type});
  settle();
}

void PumpTest::receive(const std::vector<std::uint8_t>& bytes) {
  firmware(*adapter_).queue_bulk_in(bytes);
  settle();
}

void PumpTest::complete(PIO_COMPLETION_ROUTINE routine, PIRP irp) {
  in_driver([&] {
    KIRQL old;
    // Runs the completion routine at DISPATCH_LEVEL, the level a bus completion runs at.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    routine(nullptr, irp, port());
    KeLowerIrql(old);
  });
}

void PumpTest::listen() {
  POURPORTDATA pOpd = port();
  pOpd->m_RxNotify = vcomm::NotificationRecorder::callback;
  pOpd->m_RxData = notes_.reference();
  // A trigger of 1 makes every received byte eligible for a receive notification.
  pOpd->m_RxTrigger = 1;
  pOpd->m_TxNotify = vcomm::NotificationRecorder::callback;
  pOpd->m_TxData = notes_.reference();
  pOpd->m_EvNotify = vcomm::NotificationRecorder::callback;
  pOpd->m_EvData = notes_.reference();
}

}  // namespace krlusb_test
