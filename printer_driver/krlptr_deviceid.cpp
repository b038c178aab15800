// The printer's IEEE 1284 device ID: read with the printer-class request, cached, and handed out.
#include "printer_driver/krlptr_ioctl_util.h"

namespace krlptr {
namespace {

constexpr ULONG kLengthPrefix = 2;
constexpr ULONG kMaxControlData = 0xFFFF;

// Replaces the cache with a complete ID of `Length` bytes.  Without memory the device has none.
void TNQUSB_CacheDeviceId(PTNQUSB_DEVICE_EXTENSION Extension, const UCHAR* Text, ULONG Length) {
  if (Extension->DeviceIdBuffer != nullptr) ExFreePool(Extension->DeviceIdBuffer);
  Extension->DeviceIdLength = 0;
  Extension->DeviceIdBuffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, Length + 1, TNQUSB_POOL_TAG));
  if (Extension->DeviceIdBuffer == nullptr) return;
  RtlZeroMemory(Extension->DeviceIdBuffer, Length + 1);
  RtlCopyMemory(Extension->DeviceIdBuffer, Text, Length);
  Extension->DeviceIdLength = Length;
}

}  // namespace

NTSTATUS TNQUSB_GetDeviceID(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PTNQUSB_DEVICE_EXTENSION deviceExtension = TNQUSB_Extension(DeviceObject);
  const ULONG out = TNQUSB_OutputLength(Irp);
  // The request's length field holds 16 bits: a larger output asks for as much as it can.
  const ULONG length = out == 0 ? 8 : TNQUSB_Min(out + 3, kMaxControlData);
  auto* buffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, length, TNQUSB_POOL_TAG));
  if (buffer == nullptr) return TNQUSB_Finish(Irp, STATUS_INSUFFICIENT_RESOURCES, 0);
  RtlZeroMemory(buffer, length);
  ULONG received = 0;
  const NTSTATUS ntStatus = TNQUSB_SendControlRequest(DeviceObject, Irp, URB_FUNCTION_CLASS_INTERFACE,
                                                      USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, length,
                                                      buffer, 0xA1, 0, 0, 0, &received);
  if (!NT_SUCCESS(ntStatus)) {
    ExFreePool(buffer);
    return TNQUSB_Finish(Irp, ntStatus, 0);
  }
  // Without both length bytes there is no length to believe.
  const ULONG prefix = received >= kLengthPrefix ? static_cast<ULONG>(buffer[0] << 8 | buffer[1]) : 0;
  const ULONG idLength = prefix >= kLengthPrefix ? prefix - kLengthPrefix : 0;
  const ULONG arrived = received >= kLengthPrefix ? received - kLengthPrefix : 0;
  // Only a whole ID replaces the cache: a length query's first bytes must not.
  if (idLength > 0 && arrived >= idLength) TNQUSB_CacheDeviceId(deviceExtension, buffer + kLengthPrefix, idLength);
  if (out != 0) {
    // The caller learns the full length; bytes that did not arrive go back as zeros.
    RtlZeroMemory(TNQUSB_Buffer(Irp), TNQUSB_Min(idLength, out));
    RtlCopyMemory(TNQUSB_Buffer(Irp), buffer + kLengthPrefix, TNQUSB_Min(TNQUSB_Min(idLength, arrived), out));
  }
  ExFreePool(buffer);
  return TNQUSB_Finish(Irp, ntStatus, idLength);
}

NTSTATUS TNQUSB_GetInternalDeviceID(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PTNQUSB_DEVICE_EXTENSION deviceExtension = TNQUSB_Extension(DeviceObject);
  const ULONG length = deviceExtension->DeviceIdLength;
  const ULONG out = TNQUSB_OutputLength(Irp);
  if (out < length) return TNQUSB_Finish(Irp, out == 0 ? STATUS_SUCCESS : TNQUSB_STATUS_BAD_BUFFER_LENGTH, length);
  return TNQUSB_AnswerBytes(Irp, deviceExtension->DeviceIdBuffer, length);
}

}  // namespace krlptr
