// Synchronous USB requests: one URB down the stack, and the caller's thread waits for it.
#include "printer_driver/krlptr.h"

namespace krlptr {
namespace {

// Runs when the stack completes the request, before the request is freed: from then on a stop
// or removal must not cancel it.
NTSTATUS TNQUSB_CallUSBD_Complete(PDEVICE_OBJECT /*DeviceObject*/, PIRP /*Irp*/, PVOID Context) {
  // Clearing the record's Irp marks the request finished for anything that walks UsbdCalls.
  // Returning STATUS_SUCCESS lets the I/O manager go on completing the IRP, which signals the
  // caller's event and fills its status block.
  static_cast<TNQUSB_USBD_CALL*>(Context)->Irp = nullptr;
  return STATUS_SUCCESS;
}

// Walks the links by address so the head and inner nodes are removed the same way. A call not in
// the list is ignored.
void TNQUSB_UnlinkCall(PTNQUSB_DEVICE_EXTENSION Extension, TNQUSB_USBD_CALL* Call) {
  for (TNQUSB_USBD_CALL** link = &Extension->UsbdCalls; *link != nullptr; link = &(*link)->Next) {
    if (*link == Call) {
      *link = Call->Next;
      return;
    }
  }
}

}  // namespace

NTSTATUS TNQUSB_CallUSBD(PDEVICE_OBJECT DeviceObject, PURB Urb) {
  PTNQUSB_DEVICE_EXTENSION deviceExtension = TNQUSB_Extension(DeviceObject);
  // Start and stop send their requests on the PnP thread, also while other requests are refused.
  const bool pnp = deviceExtension->PnpActive != 0;
  // TNQUSB_IoLeave runs at the end only when TNQUSB_IoEnter was called here. A refusal returns
  // before any request is built, so the URB is never sent.
  if (!pnp) {
    const NTSTATUS refusal = TNQUSB_IoEnter(deviceExtension);
    if (!NT_SUCCESS(refusal)) return refusal;
  }
  // The event and status block live on this stack frame, which is why the function does not return
  // while the request is pending.
  KEVENT event;
  IO_STATUS_BLOCK ioStatus{};
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  // TRUE makes this an internal device-control request, the kind the USB stack takes URBs on.
  // There are no buffers; the URB goes in the stack location instead.
  PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, deviceExtension->TopOfStackDeviceObject,
                                           nullptr, 0, nullptr, 0, TRUE, &event, &ioStatus);
  // This status stands only if the IRP could not be built; in that case the URB is never sent.
  NTSTATUS ntStatus = STATUS_INSUFFICIENT_RESOURCES;
  if (irp != nullptr) {
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = Urb;
    // The record sits on this stack frame at the head of the list, so it must be unlinked before
    // the function returns.
    TNQUSB_USBD_CALL call{deviceExtension->UsbdCalls, irp};
    deviceExtension->UsbdCalls = &call;
    // The routine runs on success, error and cancel alike, so the record's Irp is cleared in every
    // case.
    IoSetCompletionRoutine(irp, TNQUSB_CallUSBD_Complete, &call, TRUE, TRUE, TRUE);
    ntStatus = IofCallDriver(deviceExtension->TopOfStackDeviceObject, irp);
    if (ntStatus == STATUS_PENDING) {
      // There is no timeout: the thread waits as long as the stack holds the request.
      KeWaitForSingleObject(&event, Suspended, KernelMode, FALSE, nullptr);
      ntStatus = ioStatus.Status;
    }
    // Done on every path where the IRP was built, since the record dies with this stack frame.
    TNQUSB_UnlinkCall(deviceExtension, &call);
  }
  if (!pnp) TNQUSB_IoLeave(deviceExtension);
  return ntStatus;
}

// The Irp argument is not used; the URB goes down as its own request.
NTSTATUS TNQUSB_IoCallUSBD(PDEVICE_OBJECT DeviceObject, PIRP /*Irp*/, PURB Urb) {
  return TNQUSB_CallUSBD(DeviceObject, Urb);
}

// The caller owns the returned URB and frees it with ExFreePool. Buffer must stay valid until the
// request has completed.
PURB TNQUSB_BuildGetDescriptorRequest(UCHAR DescriptorType, UCHAR Index, USHORT LanguageId, PVOID Buffer,
                                      ULONG Length) {
  auto* urb = static_cast<PURB>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), TNQUSB_POOL_TAG));
  if (urb == nullptr) return nullptr;
  RtlZeroMemory(urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST));
  _URB_CONTROL_DESCRIPTOR_REQUEST& request = urb->UrbControlDescriptorRequest;
  request.Hdr.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
  request.Hdr.Length = sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST);
  request.TransferBufferLength = Length;
  request.TransferBuffer = Buffer;
  request.DescriptorType = DescriptorType;
  request.Index = Index;
  request.LanguageId = LanguageId;
  return urb;
}

// RequestTypeBits is the bmRequestType byte, e.g. 0xC0 for a device-to-host vendor request. The
// caller owns the URB, as with the descriptor builder.
PURB TNQUSB_BuildVendorOrClassRequest(USHORT Function, ULONG TransferFlags, ULONG Length, PVOID Buffer, PMDL Mdl,
                                      PURB Link, UCHAR RequestTypeBits, UCHAR Request, USHORT Value, USHORT Index) {
  auto* urb = static_cast<PURB>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), TNQUSB_POOL_TAG));
  if (urb == nullptr) return nullptr;
  RtlZeroMemory(urb, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
  _URB_CONTROL_VENDOR_OR_CLASS_REQUEST& request = urb->UrbControlVendorClassRequest;
  request.Hdr.Length = sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
  request.Hdr.Function = Function;
  request.TransferFlags = TransferFlags;
  request.TransferBufferLength = Length;
  request.TransferBuffer = Buffer;
  request.TransferBufferMDL = Mdl;
  request.UrbLink = Link;
  request.RequestTypeReservedBits = RequestTypeBits;
  request.Request = Request;
  request.Value = Value;
  request.Index = Index;
  return urb;
}

NTSTATUS TNQUSB_SendControlRequest(PDEVICE_OBJECT DeviceObject, PIRP Irp, USHORT Function, ULONG TransferFlags,
                                   ULONG Length, PVOID Buffer, UCHAR RequestTypeBits, UCHAR Request, USHORT Value,
                                   USHORT Index, ULONG* Received) {
  // Zeroed first so the caller sees 0 on any failure, including when no URB could be built.
  if (Received != nullptr) *Received = 0;
  PURB urb = TNQUSB_BuildVendorOrClassRequest(Function, TransferFlags, Length, Buffer, nullptr, nullptr,
                                              RequestTypeBits, Request, Value, Index);
  if (urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  const NTSTATUS ntStatus = TNQUSB_IoCallUSBD(DeviceObject, Irp, urb);
  // After completion, the URB's length holds the bytes actually moved, which can be fewer than
  // Length.
  if (Received != nullptr && NT_SUCCESS(ntStatus)) *Received = urb->UrbControlVendorClassRequest.TransferBufferLength;
  ExFreePool(urb);
  return ntStatus;
}

}  // namespace krlptr
