// I/O-control requests on the USB side of a printer device: descriptors, the interface and its
// alternate settings, and the pipes.
#include "printer_driver/krlptr_ioctl_util.h"

namespace krlptr {
namespace {

// Reads a descriptor into a buffer of its own and copies it to the caller: bLength bytes, but
// never more than arrived or than the caller has room for.
NTSTATUS TNQUSB_ReadDescriptorFor(PDEVICE_OBJECT DeviceObject, PIRP Irp, UCHAR Type, UCHAR Index, ULONG Length) {
  // The descriptor lands in a zeroed pool buffer of the requested length, not in the caller's
  // buffer. A descriptor longer than the output space is therefore read whole and cut down only on
  // copy, and every path below frees the buffer.
  auto* buffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, Length, TNQUSB_POOL_TAG));
  if (buffer == nullptr) return TNQUSB_Finish(Irp, STATUS_INSUFFICIENT_RESOURCES, 0);
  RtlZeroMemory(buffer, Length);
  PURB urb = TNQUSB_BuildGetDescriptorRequest(Type, Index, 0, buffer, Length);
  if (urb == nullptr) {
    ExFreePool(buffer);
    return TNQUSB_Finish(Irp, STATUS_INSUFFICIENT_RESOURCES, 0);
  }
  NTSTATUS ntStatus = TNQUSB_IoCallUSBD(DeviceObject, Irp, urb);
  // After the call, the URB's TransferBufferLength holds the bytes the bus actually delivered. It
  // is read out here, before the URB is freed on the next line.
  const ULONG received = urb->UrbControlDescriptorRequest.TransferBufferLength;
  ExFreePool(urb);
  if (NT_SUCCESS(ntStatus)) {
    // Example: a device descriptor has bLength 18, so with 18 bytes received and a 64-byte output,
    // 18 bytes go back. A string descriptor with bLength 26 and a 10-byte output returns 10. If
    // nothing arrived, the zeroed buffer leaves buffer[0] at 0 and no bytes are copied.
    const ULONG length = TNQUSB_Min(TNQUSB_Min(buffer[0], received), TNQUSB_OutputLength(Irp));
    ntStatus = TNQUSB_AnswerBytes(Irp, buffer, length);
  } else {
    // A failed read still completes the request here with no bytes, and the bus status is also
    // what this helper returns.
    TNQUSB_Finish(Irp, ntStatus, 0);
  }
  ExFreePool(buffer);
  return ntStatus;
}

// The pipe entry named by input byte 0, for reset, abort and cancel.
NTSTATUS TNQUSB_PipeArgument(PIRP Irp, ULONG* Entry) {
  UCHAR index = 0;
  // The caller names the pipe by one byte. An empty input is an invalid parameter, and an index at
  // or above TNQUSB_PIPE_COUNT gets its own status instead of reaching PipeList.
  if (!TNQUSB_InputByte(Irp, 0, &index)) return STATUS_INVALID_PARAMETER;
  if (index >= TNQUSB_PIPE_COUNT) return TNQUSB_STATUS_BAD_PIPE_INDEX;
  *Entry = index;
  return STATUS_SUCCESS;
}

// Sends a pipe-level URB (reset or abort, as Function says) for the pipe named by input byte 0,
// then completes the request with the bus status and no output bytes.
NTSTATUS TNQUSB_PipeRequest(PDEVICE_OBJECT DeviceObject, PIRP Irp, USHORT Function) {
  PTNQUSB_DEVICE_EXTENSION deviceExtension = TNQUSB_Extension(DeviceObject);
  ULONG entry = 0;
  NTSTATUS ntStatus = TNQUSB_PipeArgument(Irp, &entry);
  if (!NT_SUCCESS(ntStatus)) return TNQUSB_Finish(Irp, ntStatus, 0);
  // The selected alternate setting lacks the pipe: there is no handle to send.
  const PUSBD_PIPE_INFORMATION pipe = deviceExtension->PipeList[entry].PipeInfo;
  if (pipe == nullptr) return TNQUSB_Finish(Irp, TNQUSB_STATUS_NO_INTERFACE, 0);
  // The URB carries only a header and the pipe handle. It lives just for the call and is freed as
  // soon as TNQUSB_IoCallUSBD returns.
  auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(_URB_PIPE_REQUEST), TNQUSB_POOL_TAG));
  if (urb == nullptr) return TNQUSB_Finish(Irp, STATUS_INSUFFICIENT_RESOURCES, 0);
  RtlZeroMemory(urb, sizeof(_URB_PIPE_REQUEST));
  urb->UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
  urb->UrbHeader.Function = Function;
  urb->UrbPipeRequest.PipeHandle = pipe->PipeHandle;
  ntStatus = TNQUSB_IoCallUSBD(DeviceObject, Irp, urb);
  ExFreePool(urb);
  return TNQUSB_Finish(Irp, ntStatus, 0);
}

}  // namespace

// The output must hold the whole device descriptor before anything is read, and the read asks for
// exactly that size at index 0.
NTSTATUS TNQUSB_GetDeviceDescriptor(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  if (TNQUSB_OutputLength(Irp) < sizeof(USB_DEVICE_DESCRIPTOR)) {
    return TNQUSB_Finish(Irp, TNQUSB_STATUS_BAD_BUFFER_LENGTH, 0);
  }
  return TNQUSB_ReadDescriptorFor(DeviceObject, Irp, USB_DEVICE_DESCRIPTOR_TYPE, 0, sizeof(USB_DEVICE_DESCRIPTOR));
}

// Only the configuration descriptor's own header is read and returned, not the interface and
// endpoint descriptors that follow it. The output must hold at least that header.
NTSTATUS TNQUSB_GetConfigurationDescriptor(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  if (TNQUSB_OutputLength(Irp) < sizeof(USB_CONFIGURATION_DESCRIPTOR)) {
    return TNQUSB_Finish(Irp, TNQUSB_STATUS_BAD_BUFFER_LENGTH, 0);
  }
  return TNQUSB_ReadDescriptorFor(DeviceObject, Irp, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0,
                                  sizeof(USB_CONFIGURATION_DESCRIPTOR));
}

NTSTATUS TNQUSB_GetStringDescriptor(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  // An empty output is refused before the index byte is looked at.
  if (TNQUSB_OutputLength(Irp) == 0) return TNQUSB_Finish(Irp, TNQUSB_STATUS_BAD_BUFFER_LENGTH, 0);
  UCHAR index = 0;
  if (!TNQUSB_InputByte(Irp, 0, &index)) return TNQUSB_Finish(Irp, STATUS_INVALID_PARAMETER, 0);
  // A control transfer's length field holds at most 16 bits.
  const ULONG length = TNQUSB_Min(TNQUSB_OutputLength(Irp), 0xFFFF);
  // The index is the string number from input byte 0. For example, a 300-byte output asks the
  // device for up to 300 bytes, and the copy is then cut to bLength.
  return TNQUSB_ReadDescriptorFor(DeviceObject, Irp, USB_STRING_DESCRIPTOR_TYPE, index, length);
}

// Answers from the descriptor copy kept in the device extension, without touching the bus. An
// empty input asks only for the size; otherwise the whole descriptor is copied.
NTSTATUS TNQUSB_GetInternalDeviceDescriptor(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  const PUSB_DEVICE_DESCRIPTOR descriptor = TNQUSB_Extension(DeviceObject)->DeviceDescriptor;
  if (descriptor == nullptr) return TNQUSB_Finish(Irp, STATUS_UNSUCCESSFUL, 0);
  if (TNQUSB_InputLength(Irp) == 0) return TNQUSB_AnswerLength(Irp, sizeof(USB_DEVICE_DESCRIPTOR));
  if (TNQUSB_OutputLength(Irp) < sizeof(USB_DEVICE_DESCRIPTOR)) {
    return TNQUSB_Finish(Irp, TNQUSB_STATUS_BAD_BUFFER_LENGTH, 0);
  }
  return TNQUSB_AnswerBytes(Irp, descriptor, sizeof(USB_DEVICE_DESCRIPTOR));
}

NTSTATUS TNQUSB_GetInternalConfigurationDescriptor(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PTNQUSB_DEVICE_EXTENSION deviceExtension = TNQUSB_Extension(DeviceObject);
  if (deviceExtension->ConfigurationDescriptor == nullptr) return TNQUSB_Finish(Irp, STATUS_UNSUCCESSFUL, 0);
  // The stored configuration copy may be longer than its header, so its recorded length, not a
  // sizeof, is both the answer to the size query and the room the caller needs.
  const ULONG size = deviceExtension->ConfigurationDescriptorLength;
  if (TNQUSB_InputLength(Irp) == 0) return TNQUSB_AnswerLength(Irp, size);
  if (TNQUSB_OutputLength(Irp) < size) return TNQUSB_Finish(Irp, TNQUSB_STATUS_BAD_BUFFER_LENGTH, 0);
  return TNQUSB_AnswerBytes(Irp, deviceExtension->ConfigurationDescriptor, size);
}

NTSTATUS TNQUSB_GetInterfaceInformation(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  const PUSBD_INTERFACE_INFORMATION information = TNQUSB_Extension(DeviceObject)->InterfaceInformation;
  if (information == nullptr) return TNQUSB_Finish(Irp, TNQUSB_STATUS_NO_INTERFACE, 0);
  // The interface record's own Length field covers its pipe array, so that many bytes are answered
  // and copied.
  const ULONG size = information->Length;
  if (TNQUSB_InputLength(Irp) == 0) return TNQUSB_AnswerLength(Irp, size);
  if (size > TNQUSB_OutputLength(Irp)) return TNQUSB_Finish(Irp, TNQUSB_STATUS_BAD_BUFFER_LENGTH, 0);
  return TNQUSB_AnswerBytes(Irp, information, size);
}

NTSTATUS TNQUSB_SetCurrentInterface(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PTNQUSB_DEVICE_EXTENSION deviceExtension = TNQUSB_Extension(DeviceObject);
  UCHAR setting = 0;
  if (!TNQUSB_InputByte(Irp, 0, &setting)) return TNQUSB_Finish(Irp, STATUS_INVALID_PARAMETER, 0);
  // Only alternate settings 0, 1 and 2 are accepted; 3 or higher gets the no-interface status.
  if (setting > 2) return TNQUSB_Finish(Irp, TNQUSB_STATUS_NO_INTERFACE, 0);
  UCHAR current = 0;
  if (!TNQUSB_CurrentAlternateSetting(deviceExtension, &current)) {
    return TNQUSB_Finish(Irp, TNQUSB_STATUS_NO_INTERFACE, 0);
  }
  // Asking for the setting already in use succeeds without a new select on the bus.
  if (setting == current) return TNQUSB_Finish(Irp, STATUS_SUCCESS, 0);
  if (deviceExtension->ConfigurationDescriptor == nullptr) {
    return TNQUSB_Finish(Irp, TNQUSB_STATUS_NO_CONFIGURATION, 0);
  }
  // Interface 0 is selected again from the stored configuration descriptor with the new setting,
  // and that status completes the request.
  return TNQUSB_Finish(Irp,
                       TNQUSB_SelectInterface(DeviceObject, deviceExtension->ConfigurationDescriptor, 0, setting), 0);
}

NTSTATUS TNQUSB_GetCurrentInterface(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  // The answer is one byte, the alternate setting now selected, so an output of zero bytes is
  // refused.
  if (TNQUSB_OutputLength(Irp) == 0) return TNQUSB_Finish(Irp, TNQUSB_STATUS_BAD_BUFFER_LENGTH, 0);
  UCHAR current = 0;
  if (!TNQUSB_CurrentAlternateSetting(TNQUSB_Extension(DeviceObject), &current)) {
    return TNQUSB_Finish(Irp, TNQUSB_STATUS_NO_INTERFACE, 0);
  }
  return TNQUSB_AnswerBytes(Irp, &current, 1);
}

NTSTATUS TNQUSB_GetDeviceType(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  if (TNQUSB_OutputLength(Irp) == 0) return TNQUSB_Finish(Irp, TNQUSB_STATUS_BAD_BUFFER_LENGTH, 0);
  // Copies one byte, the extension's DeviceType field.
  return TNQUSB_AnswerBytes(Irp, &TNQUSB_Extension(DeviceObject)->DeviceType, 1);
}

NTSTATUS TNQUSB_ResetPipe(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  return TNQUSB_PipeRequest(DeviceObject, Irp, URB_FUNCTION_RESET_PIPE);
}

NTSTATUS TNQUSB_AbortPipe(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  return TNQUSB_PipeRequest(DeviceObject, Irp, URB_FUNCTION_ABORT_PIPE);
}

NTSTATUS TNQUSB_CancelPipeRequest(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PTNQUSB_DEVICE_EXTENSION deviceExtension = TNQUSB_Extension(DeviceObject);
  ULONG entry = 0;
  const NTSTATUS ntStatus = TNQUSB_PipeArgument(Irp, &entry);
  if (!NT_SUCCESS(ntStatus)) return TNQUSB_Finish(Irp, ntStatus, 0);
  PIRP pending = nullptr;
  // Only the three named entries have a request to cancel, and each only while its pending flag is
  // set. An entry whose flag is clear, or any other index, takes the else branch.
  if (entry == TNQUSB_WRITE_PIPE && deviceExtension->WritePending) pending = deviceExtension->WriteIrp;
  if (entry == TNQUSB_READ_PIPE && deviceExtension->ReadPending) pending = deviceExtension->ReadIrp;
  if (entry == TNQUSB_INTERRUPT_PIPE && deviceExtension->InterruptPending) pending = deviceExtension->InterruptIrp;
  // A pending request keeps the pipe until its completion releases it, so that no second request
  // joins it on the bus in the meantime.
  if (pending != nullptr) {
    // For reads and writes, the cancelled request's completion in TNQUSB_EndTransfer clears the
    // pending flag and InUse.
    IoCancelIrp(pending);
  } else {
    // With nothing pending, the pipe is freed here so that the next read or write may claim it.
    deviceExtension->PipeList[entry].InUse = 0;
  }
  return TNQUSB_Finish(Irp, STATUS_SUCCESS, 0);
}

}  // namespace krlptr
