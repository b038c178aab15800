// The interrupt-pipe read: the caller's I/O-control request is held while an internal request
// carries the transfer, and is completed exactly once, however the transfer ends.
#include "printer_driver/krlptr.h"

namespace krlptr {
namespace {

// The held request was cancelled: its transfer is cancelled, and the transfer's completion
// completes the held request.  Runs with the cancel lock held.
void TNQUSB_CancelInterruptRead(PDEVICE_OBJECT /*DeviceObject*/, PIRP Irp) {
  auto* transfer = static_cast<TNQUSB_TRANSFER*>(Irp->Tail.Overlay.DriverContext[0]);
  const KIRQL irql = Irp->CancelIrql;
  // May complete the held request (and free the transfer) before it returns.
  IoCancelIrp(transfer->Irp);
  IoReleaseCancelSpinLock(irql);
}

}  // namespace

PURB TNQUSB_BuildInterruptRequest(TNQUSB_PIPE_ENTRY* PipeEntry, PVOID Buffer, ULONG Length) {
  TNQUSB_TRANSFER* transfer =
      TNQUSB_AllocateTransfer(PipeEntry->PipeInfo->PipeHandle, USBD_TRANSFER_DIRECTION_IN, Length, TNQUSB_INTERRUPT_PIPE);
  if (transfer == nullptr) return nullptr;
  transfer->Urb.TransferBuffer = Buffer;
  return reinterpret_cast<PURB>(transfer);
}

NTSTATUS TNQUSB_ReadInterruptPipe(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PTNQUSB_DEVICE_EXTENSION deviceExtension = TNQUSB_Extension(DeviceObject);
  if (TNQUSB_OutputLength(Irp) < 4) return TNQUSB_Finish(Irp, TNQUSB_STATUS_BAD_BUFFER_LENGTH, 0);
  TNQUSB_PIPE_ENTRY& entry = deviceExtension->PipeList[TNQUSB_INTERRUPT_PIPE];
  if (entry.PipeInfo == nullptr) return TNQUSB_Finish(Irp, TNQUSB_STATUS_NO_INTERFACE, 0);
  if (entry.InUse || deviceExtension->InterruptPending) return TNQUSB_Finish(Irp, TNQUSB_STATUS_PIPE_IN_USE, 0);
  // The transfer counts as a request that uses the device until its completion has run.
  const NTSTATUS refusal = TNQUSB_IoEnter(deviceExtension);
  if (!NT_SUCCESS(refusal)) return TNQUSB_Finish(Irp, refusal, 0);
  PURB urb = TNQUSB_BuildInterruptRequest(&entry, TNQUSB_Buffer(Irp), TNQUSB_OutputLength(Irp));
  if (urb == nullptr) {
    TNQUSB_IoLeave(deviceExtension);
    return TNQUSB_Finish(Irp, STATUS_INSUFFICIENT_RESOURCES, 0);
  }
  auto* transfer = reinterpret_cast<TNQUSB_TRANSFER*>(urb);
  transfer->DeviceObject = DeviceObject;
  transfer->HeldIrp = Irp;
  entry.InUse = 1;
  deviceExtension->InterruptIrp = Irp;
  deviceExtension->InterruptPending = 1;
  IoMarkIrpPending(Irp);
  TNQUSB_SetAsyncInterrupt(DeviceObject, urb);
  return STATUS_PENDING;
}

NTSTATUS TNQUSB_SetAsyncInterrupt(PDEVICE_OBJECT DeviceObject, PURB Urb) {
  PTNQUSB_DEVICE_EXTENSION deviceExtension = TNQUSB_Extension(DeviceObject);
  auto* transfer = reinterpret_cast<TNQUSB_TRANSFER*>(Urb);
  PIRP heldIrp = transfer->HeldIrp;
  PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, deviceExtension->TopOfStackDeviceObject,
                                           nullptr, 0, nullptr, 0, TRUE, nullptr,
                                           &deviceExtension->InterruptIoStatus);
  if (irp == nullptr) {
    // No request to carry the transfer: the held request ends here, as the completion would end it.
    transfer->Urb.TransferBufferLength = 0;
    TNQUSB_AsyncInterrupt_Complete(DeviceObject, nullptr, transfer);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  transfer->Irp = irp;
  TNQUSB_LinkTransfer(deviceExtension, transfer);
  IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = Urb;
  IoSetCompletionRoutine(irp, TNQUSB_AsyncInterrupt_Complete, transfer, TRUE, TRUE, TRUE);
  heldIrp->Tail.Overlay.DriverContext[0] = transfer;
  IoSetCancelRoutine(heldIrp, TNQUSB_CancelInterruptRead);
  if (heldIrp->Cancel && IoSetCancelRoutine(heldIrp, nullptr) != nullptr) {
    // Cancelled before the routine was in place: the transfer never starts.
    irp->Cancel = TRUE;
  }
  return IofCallDriver(deviceExtension->TopOfStackDeviceObject, irp);
}

// Context is the transfer.  `Irp` is the internal request, or null when none could be built.
NTSTATUS TNQUSB_AsyncInterrupt_Complete(PDEVICE_OBJECT /*DeviceObject*/, PIRP Irp, PVOID Context) {
  auto* transfer = static_cast<TNQUSB_TRANSFER*>(Context);
  PTNQUSB_DEVICE_EXTENSION deviceExtension = TNQUSB_Extension(transfer->DeviceObject);
  // The internal request is this driver's own: it has no stack location of ours to mark pending.
  const NTSTATUS status = Irp != nullptr ? Irp->IoStatus.Status : STATUS_INSUFFICIENT_RESOURCES;
  PIRP heldIrp = transfer->HeldIrp;
  IoSetCancelRoutine(heldIrp, nullptr);
  if (deviceExtension->InterruptIrp == heldIrp) {
    deviceExtension->InterruptIrp = nullptr;
    deviceExtension->InterruptPending = 0;
    deviceExtension->PipeList[TNQUSB_INTERRUPT_PIPE].InUse = 0;
  }
  heldIrp->IoStatus.Status = status;
  heldIrp->IoStatus.Information = NT_SUCCESS(status) ? transfer->Urb.TransferBufferLength : 0;
  TNQUSB_UnlinkTransfer(deviceExtension, transfer);
  ExFreePool(transfer);
  IofCompleteRequest(heldIrp, IO_NO_INCREMENT);
  TNQUSB_IoLeave(deviceExtension);
  return STATUS_SUCCESS;
}

}  // namespace krlptr
