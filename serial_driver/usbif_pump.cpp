#include "serial_driver/usbif_pump.h"

namespace krlusb {
namespace {

// The length word of a modem-control request queued from dispatch level.  The worker thread
// writes back what moved, so it is set again before every request.
ULONG NC_ModemControlLength = 1;

}  // namespace

PDEVICE_OBJECT NC_PumpDevice(POURPORTDATA pOpd) {
  PDEVICE_OBJECT deviceObject = pOpd->m_pDeviceObject;
  if (deviceObject == nullptr || (pOpd->m_MiscFlags & MF_CLOSED) != 0) return nullptr;
  PDEVICE_EXTENSION deviceExtension = NC_Extension(deviceObject);
  if (deviceExtension->Withdrawing || deviceExtension->Interface == nullptr) return nullptr;
  return deviceObject;
}

PIRP NC_AllocatePumpIrp(CCHAR StackSize) {
  PIRP pIrp = IoAllocateIrp(StackSize, FALSE);
  if (pIrp != nullptr) IoInitializeIrp(pIrp, IoSizeOfIrp(StackSize), StackSize);
  return pIrp;
}

void NC_ReleasePumpRequest(_IRPINFO* pIrpInfo, PIRP pIrp) {
  IoFreeIrp(pIrp);
  if (pIrpInfo->pIrp == pIrp) pIrpInfo->pIrp = nullptr;
  KeSetEvent(&pIrpInfo->CancelEvent, IO_NO_INCREMENT, FALSE);
}

void NC_PumpRequestBack(_IRPINFO* pIrpInfo) {
  if (pIrpInfo->pIrp == nullptr || !NC_RequestHeld(pIrpInfo->pIrp)) KeSetEvent(&pIrpInfo->CancelEvent, IO_NO_INCREMENT, FALSE);
}

NTSTATUS NC_SubmitPumpTransfer(POURPORTDATA pOpd, PDEVICE_OBJECT pDeviceObject, _IRPINFO* pIrpInfo, ULONG Pipe,
                               PVOID Buffer, ULONG Length, ULONG TransferFlags, PIO_COMPLETION_ROUTINE Routine) {
  PDEVICE_EXTENSION deviceExtension = NC_Extension(pDeviceObject);
  // Sent again as it came back: a cancellation asked for meanwhile stays marked on it, so the bus
  // cancels it at once.
  PIRP pIrp = pIrpInfo->pIrp;

  _URB_BULK_OR_INTERRUPT_TRANSFER& transfer = pIrpInfo->pUrb->UrbBulkOrInterruptTransfer;
  transfer.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
  transfer.Hdr.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
  transfer.PipeHandle = deviceExtension->Interface->Pipes[Pipe].PipeHandle;
  transfer.TransferBufferLength = Length;
  transfer.TransferBuffer = Buffer;
  transfer.TransferBufferMDL = nullptr;
  transfer.TransferFlags = TransferFlags;
  transfer.UrbLink = nullptr;

  // The request is the driver's own and has no location of the driver's above the one it hands
  // down: nothing of ours to mark pending.
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(pIrp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  next->Parameters.Others.Argument1 = pIrpInfo->pUrb;
  IoSetCompletionRoutine(pIrp, Routine, pOpd, TRUE, TRUE, TRUE);
  return IoCallDriver(deviceExtension->StackDeviceObject, pIrp);
}

void NC_SendModemControlLater(POURPORTDATA pOpd) {
  NC_ModemControlLength = 1;
  USBKRL_ControlVendorCommand(pOpd, USBKRL_SET_MODEM_CONTROL, 0, 0, &pOpd->MCR, &NC_ModemControlLength, 0, nullptr,
                              nullptr);
}

RingSpan NC_ChunkInFlight(POURPORTDATA pOpd, const UCHAR* ring, ULONG size) {
  if (pOpd->m_pDeviceObject == nullptr) return {};
  const _IRPINFO& out = NC_Extension(pOpd->m_pDeviceObject)->OutIrpInfo;
  if (out.pIrp == nullptr || out.pUrb == nullptr || !NC_RequestHeld(out.pIrp)) return {};
  const _URB_BULK_OR_INTERRUPT_TRANSFER& transfer = out.pUrb->UrbBulkOrInterruptTransfer;
  const auto* buffer = static_cast<const UCHAR*>(transfer.TransferBuffer);
  if (ring == nullptr || buffer < ring || buffer >= ring + size) return {};  // XON or XOFF
  return {static_cast<ULONG>(buffer - ring), transfer.TransferBufferLength};
}

}  // namespace krlusb
