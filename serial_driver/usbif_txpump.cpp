// The transmit pump: moves what the serial stack wrote into the transmit ring to the bulk OUT pipe,
// at most one packet per transfer and one transfer at a time, with XOFF and XON put in between
// when the receive side or the adapter asks for them.  A call with no request starts the pump;
// the same routine is the completion routine of its transfers.
#include <algorithm>

#include "serial_driver/krlusb_log.h"
#include "serial_driver/usbif_pump.h"

namespace krlusb {
namespace {

constexpr ULONG NC_TX_CHUNK = 64;  // one full-speed bulk packet

// The receive side is almost full (or the adapter asked) and the peer has not been told to stop.
bool NC_XoffDue(POURPORTDATA pOpd) {
  const bool almostFull = pOpd->m_pd.QInCount >= pOpd->m_XOffPoint;
  return (almostFull || (pOpd->Int_flag & IF_SEND_XOFF) != 0) && (pOpd->m_HSFlag & HS_XOFF_SENT) == 0;
}

// The adapter asked for XON, the peer was stopped by our XOFF and the receive side has room again.
bool NC_XonDue(POURPORTDATA pOpd) {
  return pOpd->m_pd.QInCount <= pOpd->m_dcb.XonLim && (pOpd->Int_flag & IF_SEND_XON) != 0 &&
         (pOpd->m_HSFlag & HS_XON_SENT) == 0 && (pOpd->m_HSFlag & HS_XOFF_SENT) != 0;
}

// Submit step: one flow-control byte or one chunk of the ring.
NTSTATUS TxImmedProc(POURPORTDATA pOpd, PDEVICE_OBJECT pDeviceObject, PUCHAR pData, ULONG Length) {
  pOpd->OutPipeStatus = 0;
  pOpd->OutPipeStop = 0;
  _IRPINFO* pIrpInfo = &NC_Extension(pDeviceObject)->OutIrpInfo;
  PIRP pIrp = pIrpInfo->pIrp;
  const NTSTATUS ntStatus = NC_SubmitPumpTransfer(pOpd, pDeviceObject, pIrpInfo, NC_PIPE_TRANSMIT, pData, Length,
                                                  USBD_SHORT_TRANSFER_OK, NC_OutFifo_Complete);
  KrlPrint("+ Calling down to USBD: OUT IRP:%x\n", pIrp);
  KrlPrint("+ ...USBD returned %8.8x...\n", ntStatus);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// XOFF before XON: the one that is due (NC_FlowCharDue) goes out alone.
NTSTATUS NC_SendFlowChar(POURPORTDATA pOpd, PDEVICE_OBJECT pDeviceObject) {
  if (NC_XoffDue(pOpd)) {
    KrlPrint("Send XOFF out ...\n");
    pOpd->Int_flag &= static_cast<UCHAR>(~IF_SEND_XOFF);
    pOpd->m_HSFlag = static_cast<UCHAR>((pOpd->m_HSFlag | HS_XOFF_SENT) & ~HS_XON_SENT);
    return TxImmedProc(pOpd, pDeviceObject, pOpd->XOnOffBuf + 1, 1);
  }
  pOpd->Int_flag &= static_cast<UCHAR>(~IF_SEND_XON);
  pOpd->m_HSFlag = static_cast<UCHAR>((pOpd->m_HSFlag | HS_XON_SENT) & ~HS_XOFF_SENT);
  // The peer may go on: RTS, dropped when the receive queue filled, goes up with the XON.
  if ((pOpd->m_HSFlag & HS_RTS_DROPPED) != 0) {
    pOpd->m_HSFlag &= static_cast<UCHAR>(~HS_RTS_DROPPED);
    pOpd->MCR |= MCR_RTS;
    NC_SendModemControlLater(pOpd);
  }
  return TxImmedProc(pOpd, pDeviceObject, pOpd->XOnOffBuf, 1);
}

// Choice step: a flow-control byte, or the next chunk of the ring; idle when nothing is due.
NTSTATUS OutPipeProcA(POURPORTDATA pOpd, PDEVICE_OBJECT pDeviceObject) {
  // A request for XOFF while ours is still out is answered by it.  Kept, it would send a second
  // XOFF right after the next XON and stop the peer again with room in the queue.
  if ((pOpd->m_HSFlag & HS_XOFF_SENT) != 0) pOpd->Int_flag &= static_cast<UCHAR>(~IF_SEND_XOFF);
  if (NC_FlowCharDue(pOpd)) return NC_SendFlowChar(pOpd, pDeviceObject);
  _PORTDATA& pd = pOpd->m_pd;
  if (pd.QOutCount == 0) {
    pOpd->OutPipeStatus = 0;
    KrlPrint("QOutCount=0x00, OutPipeStatus=0 \n");
    pOpd->OutPipeStop = 1;
    return STATUS_SUCCESS;
  }

  PUCHAR end = pd.QOutAddr + pd.QOutSize;
  PUCHAR p = pd.QOutAddr + pd.QOutGet;
  KrlPrint("QOutCounter : %x\n", pd.QOutCount);
  KrlPrint("QOutEnd     : %x\n", end);
  KrlPrint("QOutGet     : %x\n", p);
  // A chunk never wraps: it goes out straight from the ring.
  const ULONG n = std::min({NC_TX_CHUNK, pd.QOutCount, static_cast<ULONG>(end - p)});
  pd.QOutCount -= n;
  pd.QOutGet = p + n >= end ? 0 : pd.QOutGet + n;
  if ((pOpd->m_MiscFlags & MF_CLIENT_TXQUEUE) == 0) {
    // The internal ring: the driver's own description moves in step with the one the stack sees.
    end = pOpd->TxQAddr + pOpd->TxQSize;
    p = pOpd->TxQAddr + pOpd->TxQGet;
    pOpd->TxQCount -= n;
    pOpd->TxQGet = p + n >= end ? 0 : pOpd->TxQGet + n;
  }
  return TxImmedProc(pOpd, pDeviceObject, p, n);
}

NTSTATUS NC_StartTxPump(POURPORTDATA pOpd, PDEVICE_OBJECT pDeviceObject) {
  PDEVICE_EXTENSION deviceExtension = NC_Extension(pDeviceObject);
  _IRPINFO& outIrpInfo = deviceExtension->OutIrpInfo;
  if (outIrpInfo.pIrp != nullptr) {
    // Replacing a request the bus still holds would lose its transfer: that one goes on instead.
    if (NC_RequestHeld(outIrpInfo.pIrp)) {
      KrlPrint("+ OUT IRP still outstanding: no new start\n");
      return STATUS_UNSUCCESSFUL;
    }
    KrlPrint("Free OUT IRP\n");
    IoFreeIrp(outIrpInfo.pIrp);
    outIrpInfo.pIrp = nullptr;
  }
  KrlPrint("+ Creating OUT IRP\n");
  const CCHAR stackSize = deviceExtension->StackDeviceObject->StackSize;
  PIRP pIrp = NC_AllocatePumpIrp(stackSize);
  if (pIrp == nullptr) {
    KrlPrint("OUT IRP Allocat Error ...\n");
    // Idle, so that the next Write or kick tries again.
    pOpd->OutPipeStop = 1;
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  outIrpInfo.pIrp = pIrp;
  pOpd->OutPipeStatus = 0;
  KrlPrint("OUT IRP Allocated ...\n");
  if ((pOpd->Int_flag & IF_STOP_OUT) != 0) {
    KrlPrint("Int_Flag=IF_STOP_OUT, OutPipeStatus=0 \n");
    pOpd->OutPipeStatus = 0;
    pOpd->OutPipeStop = 1;
    return STATUS_SUCCESS;
  }
  return OutPipeProcA(pOpd, pDeviceObject);
}

// Puts what a failed transfer did not send back where the pump takes it from: an XON or XOFF
// back among the requests, the bytes of a chunk back in front of the ring's get index.  They are
// still in the ring, since nothing writes over a chunk in flight, and they run from the chunk's
// start up to the get index (a chunk is one packet: the adapter took none of it).  A chunk that a
// transmit purge found in flight goes out as the purge lets it.
void NC_TakeBackUnsent(POURPORTDATA pOpd, const _URB_BULK_OR_INTERRUPT_TRANSFER& transfer) {
  const auto* buffer = static_cast<const UCHAR*>(transfer.TransferBuffer);
  if (pOpd->XOnOffBuf != nullptr && buffer == pOpd->XOnOffBuf + 1) {
    pOpd->m_HSFlag &= static_cast<UCHAR>(~HS_XOFF_SENT);
    pOpd->Int_flag |= IF_SEND_XOFF;
    return;
  }
  if (pOpd->XOnOffBuf != nullptr && buffer == pOpd->XOnOffBuf) {
    pOpd->m_HSFlag = static_cast<UCHAR>((pOpd->m_HSFlag | HS_XOFF_SENT) & ~HS_XON_SENT);
    pOpd->Int_flag |= IF_SEND_XON;
    return;
  }
  _PORTDATA& pd = pOpd->m_pd;
  // A ring that Setup replaced meanwhile holds nothing of the chunk.
  if (pd.QOutAddr == nullptr || buffer < pd.QOutAddr || buffer >= pd.QOutAddr + pd.QOutSize) return;
  const ULONG offset = static_cast<ULONG>(buffer - pd.QOutAddr);
  const ULONG unsent = pd.QOutGet > offset ? pd.QOutGet - offset : pd.QOutGet + pd.QOutSize - offset;
  pd.QOutGet = offset;
  pd.QOutCount += unsent;
  if ((pOpd->m_MiscFlags & MF_CLIENT_TXQUEUE) == 0) {
    pOpd->TxQGet = offset;
    pOpd->TxQCount += unsent;
  }
}

NTSTATUS NC_TxCompletion(POURPORTDATA pOpd, PIRP pIrp) {
  // The device went away while the transfer was out: its records may be gone with it.
  if (pOpd->m_pDeviceObject == nullptr) {
    KrlPrint("+ OUT IRP came back to a port without its device\n");
    IoFreeIrp(pIrp);
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
  _IRPINFO* pIrpInfo = &NC_Extension(pOpd->m_pDeviceObject)->OutIrpInfo;
  const NTSTATUS status = pIrp->IoStatus.Status;
  if (status == STATUS_CANCELLED) {
    KrlPrint("Exit NC_OutFifo_Complete(): OUT IRP cancelled\n");
    NC_ReleasePumpRequest(pIrpInfo, pIrp);
    pOpd->OutPipeStatus = 1;
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
  PDEVICE_OBJECT pDeviceObject = NC_PumpDevice(pOpd);
  if (pDeviceObject == nullptr) {
    KrlPrint("+ OUT IRP came back to a closed port or a device that is leaving\n");
    NC_ReleasePumpRequest(pIrpInfo, pIrp);
    pOpd->OutPipeStatus = 1;
    return STATUS_MORE_PROCESSING_REQUIRED;
  }

  if (status == STATUS_SUCCESS && pIrpInfo->pUrb->UrbBulkOrInterruptTransfer.TransferBufferLength != 0) {
    *pOpd->m_pEvent |= EV_TXCHAR;
    KrlPrint("Out IRP SUCCESS ...\n");
    if (pOpd->m_pd.QOutCount == 0) {
      *pOpd->m_pEvent |= EV_TXEMPTY;
      if ((pOpd->m_NfyFlags & NF_TRANSMIT_SENT) == 0) CallNotifyProc(pOpd, CN_TRANSMIT);
      if ((pOpd->m_NfyFlags & NF_EVENT_CALLBACK) == 0) CallNotifyProc(pOpd, CN_EVENT);
    }
    pOpd->OutPipeStatus = 1;
    const NTSTATUS next = OutPipeProcA(pOpd, pDeviceObject);
    NC_PumpRequestBack(pIrpInfo);
    return next;
  }
  if (NC_FailureStatus(status)) {
    // What the adapter did not take goes out again once the pipe is reset: a halted pipe would
    // otherwise fail every later transfer while writes went on succeeding.
    KrlPrint("Out IRP HALTED ... \n");
    NC_TakeBackUnsent(pOpd, pIrpInfo->pUrb->UrbBulkOrInterruptTransfer);
    NC_ReleasePumpRequest(pIrpInfo, pIrp);
    pOpd->OutPipeStatus = 1;
    NC_ResetPipeLater(pOpd, NC_PIPE_TRANSMIT);
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
  // Nothing moved, or a success code other than 0: idle, keeping the request for the next start.
  KrlPrint("Out IRP get a unknows code ...\n");
  pOpd->OutPipeStatus = 1;
  pOpd->OutPipeStop = 1;
  NC_PumpRequestBack(pIrpInfo);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

BOOLEAN NC_FlowCharDue(POURPORTDATA pOpd) {
  // The characters come from the buffer Setup makes: without it there is nothing to send.
  return pOpd->XOnOffBuf != nullptr && (NC_XoffDue(pOpd) || NC_XonDue(pOpd));
}

NTSTATUS NC_OutFifo_Complete(PDEVICE_OBJECT /*pDeviceObject*/, PIRP pIrp, PVOID Context) {
  auto pOpd = static_cast<POURPORTDATA>(Context);
  if (pIrp != nullptr) {
    pOpd->OutPipeStop = 0;
    return NC_TxCompletion(pOpd, pIrp);
  }
  PDEVICE_OBJECT pDeviceObject = NC_PumpDevice(pOpd);
  if (pDeviceObject == nullptr) {
    KrlPrint("+ The port is closed or has no device: the transmit pump stays stopped\n");
    return STATUS_DEVICE_NOT_CONNECTED;
  }
  // At dispatch level no completion of this pipe can come between here and the submission.
  KIRQL oldIrql;
  KeRaiseIrql(DISPATCH_LEVEL, &oldIrql);
  pOpd->OutPipeStop = 0;
  const NTSTATUS ntStatus = NC_StartTxPump(pOpd, pDeviceObject);
  KeLowerIrql(oldIrql);
  return ntStatus;
}

void NC_StartIdleTxPump(POURPORTDATA pOpd, BOOLEAN OnlyWhenDue) {
  KIRQL oldIrql;
  KeRaiseIrql(DISPATCH_LEVEL, &oldIrql);
  const bool due = !OnlyWhenDue || pOpd->m_pd.QOutCount > 0 || NC_FlowCharDue(pOpd);
  if (NC_PumpDevice(pOpd) != nullptr && pOpd->OutPipeStop == 1 && (pOpd->Int_flag & IF_STOP_OUT) == 0 && due) {
    NC_OutFifo_Complete(nullptr, nullptr, pOpd);
  }
  KeLowerIrql(oldIrql);
}

}  // namespace krlusb
