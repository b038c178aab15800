// Open and close of a device object, and reads and writes on the bulk pipes, passed to the bus
// driver in the caller's own request.
#include "printer_driver/krlptr.h"

namespace krlptr {
namespace {

// Completes a request on the spot with no bytes and returns the same status to the dispatcher.
NTSTATUS TNQUSB_CompleteNow(PIRP Irp, NTSTATUS Status) {
  Irp->IoStatus.Status = Status;
  Irp->IoStatus.Information = 0;
  IofCompleteRequest(Irp, IO_NO_INCREMENT);
  return Status;
}

// The end of a read or write: the bytes the bus driver moved count whatever the status, so that
// a cancelled write reports what the bridge already took.  Only the request's own state is
// cleared; a newer request may own the pipe by now.
void TNQUSB_EndTransfer(PIRP Irp, PVOID Context, PIRP* OwnerIrp, UCHAR* Pending) {
  auto* transfer = static_cast<TNQUSB_TRANSFER*>(Context);
  PTNQUSB_DEVICE_EXTENSION deviceExtension = TNQUSB_Extension(transfer->DeviceObject);
  // Needed because this routine lets completion go on: a request the lower driver returned pending
  // must be marked pending on its way up.
  if (Irp->PendingReturned) IoMarkIrpPending(Irp);
  // The bus driver sets TransferBufferLength to the bytes moved. For a read that ended with a
  // short packet, this is less than the buffer.
  Irp->IoStatus.Information = transfer->Urb.TransferBufferLength;
  if (*OwnerIrp == Irp) {
    *OwnerIrp = nullptr;
    *Pending = 0;
    deviceExtension->PipeList[transfer->PipeEntry].InUse = 0;
  }
  // The transfer record holds the URB the bus driver has just finished with, so it is unlinked and
  // freed here. TNQUSB_IoLeave balances the TNQUSB_IoEnter taken in TNQUSB_ReadWrite.
  TNQUSB_UnlinkTransfer(deviceExtension, transfer);
  ExFreePool(transfer);
  TNQUSB_IoLeave(deviceExtension);
}

NTSTATUS TNQUSB_ReadWrite(PDEVICE_OBJECT DeviceObject, PIRP Irp, BOOLEAN IsRead) {
  PTNQUSB_DEVICE_EXTENSION deviceExtension = TNQUSB_Extension(DeviceObject);
  if (deviceExtension->DeviceState == TNQUSB_STOPPED) return TNQUSB_CompleteNow(Irp, TNQUSB_STATUS_DEVICE_STOPPED);
  if (deviceExtension->DeviceState == TNQUSB_REMOVED) return TNQUSB_CompleteNow(Irp, TNQUSB_STATUS_DEVICE_REMOVED);
  const ULONG entryIndex = IsRead ? TNQUSB_READ_PIPE : TNQUSB_WRITE_PIPE;
  TNQUSB_PIPE_ENTRY& entry = deviceExtension->PipeList[entryIndex];
  if (entry.PipeInfo == nullptr) {
    return TNQUSB_CompleteNow(Irp, IsRead ? TNQUSB_STATUS_NO_READ_PIPE : TNQUSB_STATUS_NO_WRITE_PIPE);
  }
  // Nothing to move: no memory descriptor list, and no reason to bother the bus.
  if (IoGetCurrentIrpStackLocation(Irp)->Parameters.Read.Length == 0) return TNQUSB_CompleteNow(Irp, STATUS_SUCCESS);
  // Only one transfer per pipe at a time: a second read or write while one is out is refused, not
  // queued.
  if (entry.InUse) return TNQUSB_CompleteNow(Irp, TNQUSB_STATUS_PIPE_IN_USE);
  // From here on, every refusal must clear InUse again, as the branch after the checks does.
  entry.InUse = 1;

  NTSTATUS refusal = STATUS_SUCCESS;
  PURB urb = nullptr;
  if (entry.PipeInfo->PipeType != UsbdPipeTypeBulk && entry.PipeInfo->PipeType != UsbdPipeTypeInterrupt) {
    refusal = STATUS_INVALID_PARAMETER;
  } else if (Irp->MdlAddress == nullptr) {
    refusal = STATUS_INVALID_PARAMETER;
  } else if (refusal = TNQUSB_IoEnter(deviceExtension); NT_SUCCESS(refusal)) {
    urb = TNQUSB_BuildAsyncRequest(DeviceObject, Irp, entryIndex, IsRead);
    if (urb == nullptr) {
      TNQUSB_IoLeave(deviceExtension);
      refusal = STATUS_INSUFFICIENT_RESOURCES;
    }
  }
  if (!NT_SUCCESS(refusal)) {
    entry.InUse = 0;
    return TNQUSB_CompleteNow(Irp, refusal);
  }

  // The caller's own request becomes a URB submission for the bus driver, with the URB in
  // Argument1.
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.Others.Argument1 = urb;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  if (IsRead) {
    // Owner and pending flag are set before the call down, because the completion may run before
    // IofCallDriver returns, and it clears them only for the request it finds as owner.
    deviceExtension->ReadIrp = Irp;
    deviceExtension->ReadPending = 1;
  } else {
    deviceExtension->WriteIrp = Irp;
    deviceExtension->WritePending = 1;
  }
  // The URB passed as context is the transfer record itself; the completion routines cast it back
  // to reach the device object.
  IoSetCompletionRoutine(Irp, IsRead ? TNQUSB_AsyncRead_Complete : TNQUSB_AsyncWrite_Complete, urb, TRUE, TRUE, TRUE);
  return IofCallDriver(deviceExtension->TopOfStackDeviceObject, Irp);
}

}  // namespace

NTSTATUS TNQUSB_Create(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PTNQUSB_DEVICE_EXTENSION deviceExtension = TNQUSB_Extension(DeviceObject);
  // Only one open handle at a time. DeviceOpen is also what TNQUSB_QueryPower checks before
  // refusing a sleep.
  if (deviceExtension->DeviceOpen) return TNQUSB_CompleteNow(Irp, TNQUSB_STATUS_ALREADY_OPEN);
  deviceExtension->DeviceOpen = 1;
  return TNQUSB_CompleteNow(Irp, STATUS_SUCCESS);
}

NTSTATUS TNQUSB_Close(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PTNQUSB_DEVICE_EXTENSION deviceExtension = TNQUSB_Extension(DeviceObject);
  // Closing frees every pipe, forgets the pending requests and puts the default alternate setting
  // back.
  for (TNQUSB_PIPE_ENTRY& entry : deviceExtension->PipeList) entry.InUse = 0;
  deviceExtension->DefaultAlternateSetting = TNQUSB_DEFAULT_ALTERNATE_SETTING;
  deviceExtension->DeviceOpen = 0;
  deviceExtension->InterruptIrp = nullptr;
  deviceExtension->ReadIrp = nullptr;
  deviceExtension->WriteIrp = nullptr;
  deviceExtension->InterruptPending = 0;
  deviceExtension->ReadPending = 0;
  deviceExtension->WritePending = 0;
  return TNQUSB_CompleteNow(Irp, STATUS_SUCCESS);
}

NTSTATUS TNQUSB_Read(PDEVICE_OBJECT DeviceObject, PIRP Irp) { return TNQUSB_ReadWrite(DeviceObject, Irp, TRUE); }

NTSTATUS TNQUSB_Write(PDEVICE_OBJECT DeviceObject, PIRP Irp) { return TNQUSB_ReadWrite(DeviceObject, Irp, FALSE); }

TNQUSB_TRANSFER* TNQUSB_AllocateTransfer(USBD_PIPE_HANDLE PipeHandle, ULONG TransferFlags, ULONG Length,
                                         ULONG PipeEntry) {
  auto* transfer = static_cast<TNQUSB_TRANSFER*>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(TNQUSB_TRANSFER), TNQUSB_POOL_TAG));
  if (transfer == nullptr) return nullptr;
  RtlZeroMemory(transfer, sizeof(TNQUSB_TRANSFER));
  _URB_BULK_OR_INTERRUPT_TRANSFER& urb = transfer->Urb;
  urb.Hdr.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
  urb.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
  urb.PipeHandle = PipeHandle;
  urb.TransferFlags = TransferFlags;
  // The length is the whole buffer that the memory descriptor list describes.
  urb.TransferBufferLength = Length;
  urb.UrbLink = nullptr;
  transfer->PipeEntry = PipeEntry;
  return transfer;
}

PURB TNQUSB_BuildAsyncRequest(PDEVICE_OBJECT DeviceObject, PIRP Irp, ULONG PipeEntry, BOOLEAN IsRead) {
  PTNQUSB_DEVICE_EXTENSION deviceExtension = TNQUSB_Extension(DeviceObject);
  // A read is IN and accepts a short packet as its end; a write uses flags 0, which means OUT.
  TNQUSB_TRANSFER* transfer = TNQUSB_AllocateTransfer(
      deviceExtension->PipeList[PipeEntry].PipeInfo->PipeHandle,
      IsRead ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0, Irp->MdlAddress->ByteCount, PipeEntry);
  if (transfer == nullptr) return nullptr;
  transfer->Urb.TransferBufferMDL = Irp->MdlAddress;
  transfer->DeviceObject = DeviceObject;
  transfer->Irp = Irp;
  // The transfer stays linked into the extension's list until TNQUSB_EndTransfer unlinks it.
  TNQUSB_LinkTransfer(deviceExtension, transfer);
  return reinterpret_cast<PURB>(transfer);
}

NTSTATUS TNQUSB_AsyncRead_Complete(PDEVICE_OBJECT /*DeviceObject*/, PIRP Irp, PVOID Context) {
  PTNQUSB_DEVICE_EXTENSION deviceExtension =
      TNQUSB_Extension(static_cast<TNQUSB_TRANSFER*>(Context)->DeviceObject);
  TNQUSB_EndTransfer(Irp, Context, &deviceExtension->ReadIrp, &deviceExtension->ReadPending);
  // Returning success lets completion go on up to the caller.
  return STATUS_SUCCESS;
}

NTSTATUS TNQUSB_AsyncWrite_Complete(PDEVICE_OBJECT /*DeviceObject*/, PIRP Irp, PVOID Context) {
  PTNQUSB_DEVICE_EXTENSION deviceExtension =
      TNQUSB_Extension(static_cast<TNQUSB_TRANSFER*>(Context)->DeviceObject);
  TNQUSB_EndTransfer(Irp, Context, &deviceExtension->WriteIrp, &deviceExtension->WritePending);
  return STATUS_SUCCESS;
}

}  // namespace krlptr
