// The status pump: keeps one interrupt transfer outstanding and turns each two-byte message of
// the adapter into the modem-status shadow, events, and the stop and flow-control requests the
// transmit pump acts on.  A call with no request starts the pump; the same routine is the
// completion routine of its transfers.
#include "serial_driver/krlusb_log.h"
#include "serial_driver/usbif_pump.h"

namespace krlusb {
namespace {

constexpr ULONG NC_STATUS_MESSAGE_LENGTH = 2;

// Message types (byte 1).
constexpr UCHAR MSG_MODEM_STATUS = 0;
constexpr UCHAR MSG_STOP_OUT = 1;
constexpr UCHAR MSG_START_OUT = 2;
constexpr UCHAR MSG_SEND_XOFF = 3;
constexpr UCHAR MSG_SEND_XON = 4;
constexpr UCHAR MSG_START_IN = 5;

// The event each modem-status bit raises when it is 1, bit 0 first.
constexpr ULONG NC_MSR_EVENTS[8] = {EV_CTS, EV_DSR, EV_RingTe, EV_RLSD, EV_CTSS, EV_DSRS, EV_RING, EV_RLSDS};

void NC_DecodeStatusMessage(POURPORTDATA pOpd, const UCHAR* pMessage) {
  const UCHAR msr = pMessage[0];
  switch (pMessage[1]) {
    case MSG_MODEM_STATUS:
      *pOpd->m_pMsrShadow = msr;
      pOpd->m_pd.bMSRShadow = msr;
      for (ULONG bit = 0; bit < 8; bit++) {
        if ((msr & (1U << bit)) != 0) *pOpd->m_pEvent |= NC_MSR_EVENTS[bit];
      }
      break;
    case MSG_STOP_OUT: pOpd->Int_flag |= IF_STOP_OUT; break;
    // The transmit pump is not restarted here: the kick tick does it within 100 ms.
    case MSG_START_OUT: pOpd->Int_flag &= static_cast<UCHAR>(~IF_STOP_OUT); break;
    case MSG_SEND_XOFF: pOpd->Int_flag |= IF_SEND_XOFF; break;
    case MSG_SEND_XON: pOpd->Int_flag |= IF_SEND_XON; break;
    case MSG_START_IN:
      pOpd->Int_flag |= IF_START_IN;
      KrlPrint("The IN pipe no finish yet ...\n");
      KrlPrint("Get Start_IN from F/W ...\n");
      break;
    default:
      // A message we do not know drops every request the adapter made before.
      KrlPrint("+ Unknown status message type: %x\n", pMessage[1]);
      pOpd->Int_flag = IF_START_IN;
      break;
  }
}

NTSTATUS NC_SubmitStatusTransfer(POURPORTDATA pOpd, PDEVICE_OBJECT pDeviceObject) {
  _IRPINFO* pIrpInfo = &NC_Extension(pDeviceObject)->IntIrpInfo;
  KrlPrint("NC_Interrupt_Complete()  IoCallDriver ... \n");
  const NTSTATUS ntStatus = NC_SubmitPumpTransfer(pOpd, pDeviceObject, pIrpInfo, NC_PIPE_STATUS, pOpd->QIntAddr,
                                                  NC_STATUS_MESSAGE_LENGTH, USBD_TRANSFER_DIRECTION_IN,
                                                  NC_Interrupt_Complete);
  KrlPrint("Exit NC_Interrupt_Complete()\n");
  KrlPrint("interrupt Pipe setup OK ... %8.8x...\n", ntStatus);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS NC_StartStatusPump(POURPORTDATA pOpd, PDEVICE_OBJECT pDeviceObject) {
  PDEVICE_EXTENSION deviceExtension = NC_Extension(pDeviceObject);
  _IRPINFO& intIrpInfo = deviceExtension->IntIrpInfo;
  if (intIrpInfo.pIrp != nullptr) {
    // Replacing a request the bus still holds would lose its transfer: that one goes on instead.
    if (NC_RequestHeld(intIrpInfo.pIrp)) {
      KrlPrint("+ INT IRP still outstanding: no new start\n");
      return STATUS_UNSUCCESSFUL;
    }
    IoFreeIrp(intIrpInfo.pIrp);
    intIrpInfo.pIrp = nullptr;
  }
  PIRP pIrp = NC_AllocatePumpIrp(deviceExtension->StackDeviceObject->StackSize);
  if (pIrp == nullptr) {
    KrlPrint("INT IRP Allocat Error ...\n");
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  intIrpInfo.pIrp = pIrp;
  KrlPrint("INT IRP Allocated ...\n");
  return NC_SubmitStatusTransfer(pOpd, pDeviceObject);
}

NTSTATUS NC_StatusCompletion(POURPORTDATA pOpd, PIRP pIrp) {
  KrlPrint("INT IRP not NULL ...\n");
  // The device went away while the transfer was out: its records may be gone with it.
  if (pOpd->m_pDeviceObject == nullptr) {
    KrlPrint("+ INT IRP came back to a port without its device\n");
    IoFreeIrp(pIrp);
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
  _IRPINFO* pIrpInfo = &NC_Extension(pOpd->m_pDeviceObject)->IntIrpInfo;
  const NTSTATUS status = pIrp->IoStatus.Status;
  if (status == STATUS_CANCELLED) {
    KrlPrint("INT IRP cancelled\n");
    NC_ReleasePumpRequest(pIrpInfo, pIrp);
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
  PDEVICE_OBJECT pDeviceObject = NC_PumpDevice(pOpd);
  if (pDeviceObject == nullptr) {
    KrlPrint("+ INT IRP came back to a closed port or a device that is leaving\n");
    NC_ReleasePumpRequest(pIrpInfo, pIrp);
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
  if (NC_FailureStatus(status)) {
    KrlPrint("Interrupt IRP HALTED ==> %8.8x\n", status);
    NC_ReleasePumpRequest(pIrpInfo, pIrp);
    // The modem lines and the adapter's flow-control messages come only through this pipe.
    NC_ResetPipeLater(pOpd, NC_PIPE_STATUS);
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
  // Only status 0 carries a message; its length is not looked at.
  if (status == STATUS_SUCCESS) NC_DecodeStatusMessage(pOpd, pOpd->QIntAddr);
  return NC_SubmitStatusTransfer(pOpd, pDeviceObject);
}

}  // namespace

NTSTATUS NC_Interrupt_Complete(PDEVICE_OBJECT /*pDeviceObject*/, PIRP pIrp, PVOID Context) {
  auto pOpd = static_cast<POURPORTDATA>(Context);
  KrlPrint("Enter NC_Interrupt_Complete ... ");
  if (pIrp != nullptr) return NC_StatusCompletion(pOpd, pIrp);

  PDEVICE_OBJECT pDeviceObject = NC_PumpDevice(pOpd);
  // The message lands in the buffer Setup makes: without it there is nowhere to receive.
  if (pDeviceObject == nullptr || pOpd->QIntAddr == nullptr) {
    KrlPrint("+ The port is closed, has no device or no message buffer: the status pump stays stopped\n");
    return STATUS_DEVICE_NOT_CONNECTED;
  }
  // At dispatch level no completion of this pipe can come between here and the submission.
  KIRQL oldIrql;
  KeRaiseIrql(DISPATCH_LEVEL, &oldIrql);
  const NTSTATUS ntStatus = NC_StartStatusPump(pOpd, pDeviceObject);
  KeLowerIrql(oldIrql);
  return ntStatus;
}

}  // namespace krlusb
