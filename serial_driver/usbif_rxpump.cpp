// The receive pump: keeps one bulk IN transfer of one packet outstanding and lands what arrives in
// the receive ring, straight in place where a whole packet fits, otherwise through the auxiliary
// buffer.  Each completion stamps the time, applies the almost-full threshold (RTS down, XOFF
// asked for) and tells the client.  A call with no request starts the pump; the same routine is
// the completion routine of its transfers.
#include <algorithm>
#include <cstring>

#include "serial_driver/krlusb_log.h"
#include "serial_driver/usbif_pump.h"

namespace krlusb {
namespace {

// The queue reached XoffLim: the client hears of it, and the peer is asked to stop by XOFF and by
// RTS, which the XON that lets it go on raises again.
void NC_InQueueAlmostFull(POURPORTDATA pOpd) {
  KrlPrint("InQueue almost full ...\n ");
  pOpd->m_pd.dwCommError |= CE_RXOVER;
  pOpd->m_pd.dwLastError |= 0x0600;
  if (pOpd->m_RxTrigger != NC_NO_TRIGGER && (pOpd->m_NfyFlags & NF_RECEIVE_SENT) == 0) {
    CallNotifyProc(pOpd, CN_RECEIVE);
  }
  if ((pOpd->m_NfyFlags & NF_EVENT_SENT) == 0) CallNotifyProc(pOpd, CN_EVENT);
  pOpd->Int_flag |= IF_SEND_XOFF;
  // Only an RTS this step takes down comes up with the XON: one the client cleared stays down.
  if ((pOpd->MCR & MCR_RTS) != 0) pOpd->m_HSFlag |= HS_RTS_DROPPED;
  pOpd->MCR &= static_cast<UCHAR>(~MCR_RTS);
  NC_SendModemControlLater(pOpd);
}

// Store step of a transfer that ended with status 0.  False when its bytes were dropped and the
// client is not to be told.
bool NC_StoreReceived(POURPORTDATA pOpd, PUCHAR pData, ULONG Length) {
  _PORTDATA& pd = pOpd->m_pd;
  pOpd->m_NfyFlags &= static_cast<UCHAR>(~NF_TIMEOUT_PHASE);
  *pOpd->m_pEvent |= EV_RXCHAR;
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  *pOpd->m_pRxTime = static_cast<ULONG>(now.QuadPart) / 10'000;

  if (pData == pOpd->m_pAuxInBuf) {
    KrlPrint("FixUpInQueue counter : %lx\n", pd.QInCount);
    FixupInQueue(pOpd, pData, Length);
    return true;
  }
  if (pd.QInCount + Length < pd.QInSize) {
    pd.QInCount += Length;
    pd.QInPut += Length;
    KrlPrint("InQueue counter : %lx\n", pd.QInCount);
    if (pd.QInCount >= pOpd->m_dcb.XoffLim) NC_InQueueAlmostFull(pOpd);
    return true;
  }
  // The ring would fill up completely: the transfer is dropped, and the client learns of the loss.
  *pOpd->m_pEvent |= EV_RXCHAR;
  pd.dwCommError |= CE_RXOVER;
  KrlPrint("IN IRP SECCUSS & RXFULL ...\n");
  return false;
}

void NC_NotifyReceived(POURPORTDATA pOpd) {
  if (pOpd->m_RxTrigger != NC_NO_TRIGGER && pOpd->m_pd.QInCount > 0 && (pOpd->m_NfyFlags & NF_RECEIVE_SENT) == 0) {
    KrlPrint("CallNotifyProc ...\n");
    CallNotifyProc(pOpd, CN_RECEIVE);
  }
  if ((pOpd->m_NfyFlags & NF_EVENT_SENT) == 0) CallNotifyProc(pOpd, CN_EVENT);
  pOpd->PipeStatus = 1;
  pOpd->Int_flag &= static_cast<UCHAR>(~IF_START_IN);
  KrlPrint("IN IRP SECCUSS ...\n");
}

// Submit step: one packet, into the ring where it fits whole and clobbers nothing unread,
// otherwise into the auxiliary buffer.
NTSTATUS Nc_InFifo_Done(POURPORTDATA pOpd, PDEVICE_OBJECT pDeviceObject) {
  pOpd->PipeStatus = 0;
  PDEVICE_EXTENSION deviceExtension = NC_Extension(pDeviceObject);
  _PORTDATA& pd = pOpd->m_pd;
  ULONG n = deviceExtension->Interface->Pipes[NC_PIPE_RECEIVE].MaximumPacketSize;
  const ULONG put = pd.QInPut;
  const ULONG get = pd.QInGet;
  const ULONG size = pd.QInSize;

  PUCHAR target = pd.QInAddr + put;
  if (size - put < n) {
    KrlPrint("+ Potential to overrun physical VCOMM buffer\n");
    KrlPrint("QInAddr : %x\n", pd.QInAddr);
    KrlPrint("QInPut  : %x\n", pd.QInAddr + put);
    KrlPrint("QInEnd  : %x\n", pd.QInAddr + size);
    KrlPrint("QInCount: %x\n", n);
    KrlPrint("pQInPut : %x\n", pOpd->m_pAuxInBuf);
    KrlPrint("pOpd    : %x\n", pOpd);
    target = pOpd->m_pAuxInBuf;
  } else if (put < get && get - put < n) {
    KrlPrint("+ Potential to clobber where VCOMM 'getting'\n");
    target = pOpd->m_pAuxInBuf;
  } else if (pd.QInCount == size) {
    target = pOpd->m_pAuxInBuf;
  }
  if (target == pOpd->m_pAuxInBuf) {
    if (target == nullptr) {
      // Nowhere to put a packet that does not fit: the pump stops rather than write at random.
      KrlPrint("+ No auxiliary receive buffer: the receive pump stops\n");
      NC_ReleasePumpRequest(&deviceExtension->InIrpInfo, deviceExtension->InIrpInfo.pIrp);
      pOpd->PipeStatus = 1;
      return STATUS_MORE_PROCESSING_REQUIRED;
    }
    // A device that claims larger packets still gets no more room than the buffer has.
    n = std::min(n, NC_AUX_IN_SIZE);
  }

  const NTSTATUS ntStatus =
      NC_SubmitPumpTransfer(pOpd, pDeviceObject, &deviceExtension->InIrpInfo, NC_PIPE_RECEIVE, target, n,
                            USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, NC_InFifo_Complete);
  KrlPrint("+ ...USBD returned %8.8x...\n", ntStatus);
  KrlPrint("Exit NC_InFifo_Complete()\n");
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS NC_StartRxPump(POURPORTDATA pOpd, PDEVICE_OBJECT pDeviceObject) {
  PDEVICE_EXTENSION deviceExtension = NC_Extension(pDeviceObject);
  _IRPINFO& inIrpInfo = deviceExtension->InIrpInfo;
  if (inIrpInfo.pIrp != nullptr) {
    // Replacing a request the bus still holds would lose its transfer: that one goes on instead.
    if (NC_RequestHeld(inIrpInfo.pIrp)) {
      KrlPrint("+ IN IRP still outstanding: no new start\n");
      return STATUS_UNSUCCESSFUL;
    }
    IoFreeIrp(inIrpInfo.pIrp);
    inIrpInfo.pIrp = nullptr;
  }
  PIRP pIrp = NC_AllocatePumpIrp(static_cast<CCHAR>(deviceExtension->StackDeviceObject->StackSize + 1));
  if (pIrp == nullptr) {
    KrlPrint("INT IRP Allocat Error ...\n");
    pOpd->PipeStatus = 1;
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  inIrpInfo.pIrp = pIrp;
  KrlPrint("INT IRP Allocated ...\n");
  if (pOpd->LastPurgeRx == 1) {
    KrlPrint("NC_InFifo_Complete, LastPurgeRx ...\n");
    pOpd->LastPurgeRx = 0;
    pOpd->m_pd.QInCount = 0;
    pOpd->m_pd.QInGet = 0;
    pOpd->m_pd.QInPut = 0;
  }
  return Nc_InFifo_Done(pOpd, pDeviceObject);
}

NTSTATUS NC_RxCompletion(POURPORTDATA pOpd, PIRP pIrp) {
  KrlPrint("NC_InFifo_Complete(pIrp!=NULL) ...\n");
  pOpd->PipeStatus = 1;
  // The device went away while the transfer was out: its records may be gone with it.
  if (pOpd->m_pDeviceObject == nullptr) {
    KrlPrint("+ IN IRP came back to a port without its device\n");
    IoFreeIrp(pIrp);
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
  _IRPINFO* pIrpInfo = &NC_Extension(pOpd->m_pDeviceObject)->InIrpInfo;
  const NTSTATUS status = pIrp->IoStatus.Status;
  if (status == STATUS_CANCELLED) {
    NC_ReleasePumpRequest(pIrpInfo, pIrp);
    pOpd->m_pd.QInGet = 0;
    pOpd->m_pd.QInCount = 0;
    pOpd->m_pd.QInPut = 0;
    pOpd->Int_flag &= static_cast<UCHAR>(~IF_START_IN);
    KrlPrint("+ IN IRP cancelled\n");
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
  PDEVICE_OBJECT pDeviceObject = NC_PumpDevice(pOpd);
  if (pDeviceObject == nullptr) {
    KrlPrint("+ IN IRP came back to a closed port or a device that is leaving\n");
    NC_ReleasePumpRequest(pIrpInfo, pIrp);
    return STATUS_MORE_PROCESSING_REQUIRED;
  }

  if (status == STATUS_SUCCESS) {
    KrlPrint("IN IRP SECCUSS Start Process ...\n");
    const _URB_BULK_OR_INTERRUPT_TRANSFER& transfer = pIrpInfo->pUrb->UrbBulkOrInterruptTransfer;
    if (NC_StoreReceived(pOpd, static_cast<PUCHAR>(transfer.TransferBuffer), transfer.TransferBufferLength)) {
      NC_NotifyReceived(pOpd);
    }
    return Nc_InFifo_Done(pOpd, pDeviceObject);
  }
  if (NC_FailureStatus(status)) {
    KrlPrint("In IRP HALTED ... \n");
    NC_ReleasePumpRequest(pIrpInfo, pIrp);
    pOpd->Int_flag &= static_cast<UCHAR>(~IF_START_IN);
    KrlPrint("In IRP HALTED ... \n");
    // Until the pipe is reset every transfer on it fails: the bytes the adapter holds would never
    // be read.
    NC_ResetPipeLater(pOpd, NC_PIPE_RECEIVE);
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
  pOpd->Int_flag &= static_cast<UCHAR>(~IF_START_IN);
  KrlPrint("IN IRP get a unknows code ...\n");
  return Nc_InFifo_Done(pOpd, pDeviceObject);
}

}  // namespace

NTSTATUS NC_InFifo_Complete(PDEVICE_OBJECT /*pDeviceObject*/, PIRP pIrp, PVOID Context) {
  auto pOpd = static_cast<POURPORTDATA>(Context);
  KrlPrint("Enter NC_InFifo_Complete() ...\n");
  if (pIrp != nullptr) return NC_RxCompletion(pOpd, pIrp);

  KrlPrint("NC_InFifo_Complete(pIrp==NULL) ...\n");
  PDEVICE_OBJECT pDeviceObject = NC_PumpDevice(pOpd);
  if (pDeviceObject == nullptr) {
    KrlPrint("+ The port is closed or has no device: the receive pump stays stopped\n");
    return STATUS_DEVICE_NOT_CONNECTED;
  }
  // At dispatch level no completion of this pipe can come between here and the submission.
  KIRQL oldIrql;
  KeRaiseIrql(DISPATCH_LEVEL, &oldIrql);
  const NTSTATUS ntStatus = NC_StartRxPump(pOpd, pDeviceObject);
  KeLowerIrql(oldIrql);
  return ntStatus;
}

void FixupInQueue(POURPORTDATA pOpd, PUCHAR pAuxBuf, ULONG AuxCount) {
  _PORTDATA& pd = pOpd->m_pd;
  KrlPrint("FixupInQueue() pQInPut:%x pQInEnd:%x pQInGet:%x ***********\n", pd.QInAddr + pd.QInPut,
           pd.QInAddr + pd.QInSize, pd.QInAddr + pd.QInGet);
  PUCHAR from = pAuxBuf;
  ULONG left = AuxCount;
  for (;;) {
    // Up to the end of the ring and no further than the free space (behind the reader's get).
    const ULONG c = std::min({left, pd.QInSize - pd.QInPut, pd.QInSize - pd.QInCount});
    KrlPrint("+ Copying %x bytes from pAuxBuf:%x to pQInPut:%x\n", c, from, pd.QInAddr + pd.QInPut);
    if (c != 0) std::memcpy(pd.QInAddr + pd.QInPut, from, c);
    pd.QInCount += c;
    pd.QInPut += c;
    from += c;
    left -= c;
    if (pd.QInPut == pd.QInSize) {
      KrlPrint("+ At the end of VCOMM queue -- wrapping to beginning\n");
      pd.QInPut = 0;
    }
    if (left == 0) {
      KrlPrint("Exit FixupInQueue(): Done!\n");
      return;
    }
    if (pd.QInCount == pd.QInSize) break;
  }
  // The ring is full: what is left cannot be placed, and the client learns of the loss.
  pd.dwCommError |= CE_RXOVER;
  KrlPrint("+ Receive queue full: %x received bytes dropped\n", left);
}

}  // namespace krlusb
