// I/O-control requests on the printer side: the printer-class requests and the bridge's
// registers, sequencer and EEPROM.
#include "printer_driver/krlptr_ioctl_util.h"

namespace krlptr {
namespace {

// The IN direction allows short transfers, so a device may send fewer bytes than asked. 0xC0 and
// 0x40 are the USB request types for vendor requests to the device, IN and OUT. A control
// request's length field holds 16 bits.
constexpr ULONG kIn = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
constexpr ULONG kOut = USBD_TRANSFER_DIRECTION_OUT;
constexpr UCHAR kVendorIn = 0xC0;
constexpr UCHAR kVendorOut = 0x40;
constexpr ULONG kMaxControlData = 0xFFFF;

// A vendor request that reads into a buffer of its own; the caller frees *Buffer.
NTSTATUS TNQUSB_VendorRead(PDEVICE_OBJECT DeviceObject, PIRP Irp, UCHAR Request, USHORT Value, ULONG Length,
                           PUCHAR* Buffer, ULONG* Received) {
  *Buffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, Length, TNQUSB_POOL_TAG));
  // On failure *Buffer stays null, so the callers' free check skips it.
  if (*Buffer == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // Zeroed so that any bytes that did not arrive read as zero.
  RtlZeroMemory(*Buffer, Length);
  return TNQUSB_SendControlRequest(DeviceObject, Irp, URB_FUNCTION_VENDOR_DEVICE, kIn, Length, *Buffer, kVendorIn,
                                   Request, Value, 0, Received);
}

NTSTATUS TNQUSB_WriteRegister(PDEVICE_OBJECT DeviceObject, PIRP Irp, UCHAR Register, UCHAR Value, USHORT Index) {
  // The register goes in the high byte and the value in the low: register 2 and value 0x5A give
  // 0x025A, sent with vendor request 4.
  const auto value = static_cast<USHORT>(Register << 8 | Value);
  const NTSTATUS ntStatus = TNQUSB_SendControlRequest(DeviceObject, Irp, URB_FUNCTION_VENDOR_DEVICE, kOut, 0, nullptr,
                                                      kVendorOut, 4, value, Index, nullptr);
  return TNQUSB_Finish(Irp, ntStatus, 0);
}

// Vendor requests 6 and 8 carry the input after its first two bytes as their data.
NTSTATUS TNQUSB_VendorLoad(PDEVICE_OBJECT DeviceObject, PIRP Irp, UCHAR Request, USHORT Value, USHORT Index) {
  // The callers ensure the input is longer than 2 bytes, so at least 1 data byte is sent.
  const ULONG length = TNQUSB_InputLength(Irp) - 2;
  // The data length has to fit the request's 16-bit length field.
  if (length > kMaxControlData) return TNQUSB_Finish(Irp, STATUS_INVALID_PARAMETER, 0);
  const NTSTATUS ntStatus = TNQUSB_SendControlRequest(DeviceObject, Irp, URB_FUNCTION_VENDOR_DEVICE, kOut, length,
                                                      TNQUSB_Buffer(Irp) + 2, kVendorOut, Request, Value, Index,
                                                      nullptr);
  return TNQUSB_Finish(Irp, ntStatus, 0);
}

}  // namespace

NTSTATUS TNQUSB_GetPortStatus(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  // A zero-length output has no room for the status byte.
  if (TNQUSB_OutputLength(Irp) == 0) return TNQUSB_Finish(Irp, TNQUSB_STATUS_BAD_BUFFER_LENGTH, 0);
  ULONG received = 0;
  // Class request 1 reads straight into the caller's buffer, capped at the 16-bit limit.
  const NTSTATUS ntStatus = TNQUSB_SendControlRequest(
      DeviceObject, Irp, URB_FUNCTION_CLASS_INTERFACE, kIn, TNQUSB_Min(TNQUSB_OutputLength(Irp), kMaxControlData),
      TNQUSB_Buffer(Irp), 0xA1, 1, 0, 0, &received);
  // The status byte counts only when it arrived.
  return TNQUSB_Finish(Irp, ntStatus, NT_SUCCESS(ntStatus) && received >= 1 ? 1 : 0);
}

NTSTATUS TNQUSB_SoftReset(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  // Class request 2 carries no data, and only its status is answered.
  const NTSTATUS ntStatus = TNQUSB_SendControlRequest(DeviceObject, Irp, URB_FUNCTION_CLASS_DEVICE, kOut, 0, nullptr,
                                                      0x23, 2, 0, 0, nullptr);
  return TNQUSB_Finish(Irp, ntStatus, 0);
}

NTSTATUS TNQUSB_Get1284Register(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  UCHAR reg = 0;
  // The first input byte names the register. Without it the request is refused.
  if (!TNQUSB_InputByte(Irp, 0, &reg)) return TNQUSB_Finish(Irp, STATUS_INVALID_PARAMETER, 0);
  PUCHAR buffer = nullptr;
  ULONG received = 0;
  // Vendor request 3 carries the register in the value's high byte and reads up to 8 bytes into a
  // buffer of its own.
  NTSTATUS ntStatus = TNQUSB_VendorRead(DeviceObject, Irp, 3, static_cast<USHORT>(reg << 8), 8, &buffer, &received);
  if (NT_SUCCESS(ntStatus)) {
    const ULONG out = TNQUSB_OutputLength(Irp);
    // Only bytes that both arrived and fit are copied. A zero-length output works as a length
    // query: it reports the received count and copies nothing.
    const ULONG copied = received <= out ? received : out;
    RtlCopyMemory(TNQUSB_Buffer(Irp), buffer, copied);
    TNQUSB_Finish(Irp, ntStatus, out == 0 ? received : copied);
  } else {
    TNQUSB_Finish(Irp, ntStatus, 0);
  }
  // The buffer is freed on both paths, since TNQUSB_VendorRead may fail after allocating it.
  if (buffer != nullptr) ExFreePool(buffer);
  return ntStatus;
}

NTSTATUS TNQUSB_Read1284Register(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  const ULONG out = TNQUSB_OutputLength(Irp);
  // The shortest answer is a 9-byte record, so smaller outputs are refused before any transfer.
  if (out < 9) return TNQUSB_Finish(Irp, TNQUSB_STATUS_BAD_BUFFER_LENGTH, 0);
  UCHAR reg = 0;
  if (!TNQUSB_InputByte(Irp, 0, &reg)) return TNQUSB_Finish(Irp, STATUS_INVALID_PARAMETER, 0);
  PUCHAR response = nullptr;
  ULONG received = 0;
  NTSTATUS ntStatus =
      TNQUSB_VendorRead(DeviceObject, Irp, 3, static_cast<USHORT>(reg << 8), 7, &response, &received);
  if (!NT_SUCCESS(ntStatus)) {
    TNQUSB_Finish(Irp, ntStatus, 0);
  } else if (received < 6) {
    TNQUSB_Finish(Irp, STATUS_SUCCESS, 0);
  } else {
    // The record is 9 bytes, or 20 when the output allows it: 16 gives 9 and 24 gives 20. reg was
    // read before this zeroing, which matters because the input shares this buffer.
    const ULONG length = out < 20 ? 9 : 20;
    PUCHAR record = TNQUSB_Buffer(Irp);
    // Record byte 6 and every byte past 9 stay zero.
    RtlZeroMemory(record, length);
    record[0] = reg;
    record[1] = response[4];
    record[2] = response[0];
    record[3] = response[1];
    record[4] = response[5];
    record[5] = response[5];
    record[7] = response[2];
    record[8] = response[3];
    // Byte 9 is filled only in a 20-byte record, and only when the seventh response byte arrived.
    if (length == 20 && received >= 7) record[9] = response[6];
    TNQUSB_Finish(Irp, STATUS_SUCCESS, length);
  }
  if (response != nullptr) ExFreePool(response);
  return ntStatus;
}

NTSTATUS TNQUSB_Write1284Register(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  UCHAR value = 0;
  UCHAR reg = 0;
  // Input byte 0 is the value and byte 1 the register. Both are required.
  if (!TNQUSB_InputByte(Irp, 0, &value) || !TNQUSB_InputByte(Irp, 1, &reg)) {
    return TNQUSB_Finish(Irp, STATUS_INVALID_PARAMETER, 0);
  }
  // Register 1 is refused here, but not by TNQUSB_Set1284Register.
  if (reg == 1) return TNQUSB_Finish(Irp, TNQUSB_STATUS_STATUS_REGISTER_READ_ONLY, 0);
  return TNQUSB_WriteRegister(DeviceObject, Irp, reg, value, 0);
}

NTSTATUS TNQUSB_Set1284Register(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  const ULONG in = TNQUSB_InputLength(Irp);
  // The input takes 1 to 3 bytes: the value, then an optional register (0 if absent), then an
  // optional index high byte. {0x5A, 2, 1} writes 0x5A to register 2 with index 0x0100.
  if (in < 1 || in > 3) return TNQUSB_Finish(Irp, STATUS_INVALID_PARAMETER, 0);
  const PUCHAR input = TNQUSB_Buffer(Irp);
  const UCHAR reg = in >= 2 ? input[1] : 0;
  const auto index = static_cast<USHORT>(in == 3 ? input[2] << 8 : 0);
  return TNQUSB_WriteRegister(DeviceObject, Irp, reg, input[0], index);
}

NTSTATUS TNQUSB_GetSeqStatus(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  const ULONG out = TNQUSB_OutputLength(Irp);
  if (TNQUSB_Buffer(Irp) == nullptr) return TNQUSB_Finish(Irp, STATUS_INVALID_PARAMETER, 0);
  if (out == 0) return TNQUSB_Finish(Irp, TNQUSB_STATUS_BAD_BUFFER_LENGTH, 0);
  PUCHAR buffer = nullptr;
  ULONG received = 0;
  // Vendor request 5 reads up to the output size, capped at the 16-bit limit.
  const ULONG length = TNQUSB_Min(out, kMaxControlData);
  NTSTATUS ntStatus = TNQUSB_VendorRead(DeviceObject, Irp, 5, 0, length, &buffer, &received);
  if (NT_SUCCESS(ntStatus)) {
    // Answers with what arrived, but never more than the output holds.
    ntStatus = TNQUSB_AnswerBytes(Irp, buffer, TNQUSB_Min(received, out));
  } else {
    TNQUSB_Finish(Irp, ntStatus, 0);
  }
  if (buffer != nullptr) ExFreePool(buffer);
  return ntStatus;
}

NTSTATUS TNQUSB_SeqLoad(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  // Two header bytes plus at least 1 data byte are required.
  if (TNQUSB_InputLength(Irp) <= 2 || TNQUSB_Buffer(Irp) == nullptr) {
    return TNQUSB_Finish(Irp, STATUS_INVALID_PARAMETER, 0);
  }
  const PUCHAR input = TNQUSB_Buffer(Irp);
  // Input byte 0 becomes the value and byte 1 the index, and the rest is the data: a 10-byte input
  // sends 8 bytes.
  return TNQUSB_VendorLoad(DeviceObject, Irp, 6, input[0], input[1]);
}

NTSTATUS TNQUSB_SeqAbort(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  // Vendor request 7 carries no data.
  const NTSTATUS ntStatus = TNQUSB_SendControlRequest(DeviceObject, Irp, URB_FUNCTION_VENDOR_DEVICE, kOut, 0, nullptr,
                                                      kVendorOut, 7, 0, 0, nullptr);
  return TNQUSB_Finish(Irp, ntStatus, 0);
}

NTSTATUS TNQUSB_LoadEEPROM(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  if (TNQUSB_InputLength(Irp) <= 2 || TNQUSB_Buffer(Irp) == nullptr) {
    return TNQUSB_Finish(Irp, STATUS_INVALID_PARAMETER, 0);
  }
  const PUCHAR input = TNQUSB_Buffer(Irp);
  // The value is input[0] in the low byte and input[1] in the high, so {0x10, 0x02, ...} gives
  // 0x0210. The index is always 0.
  return TNQUSB_VendorLoad(DeviceObject, Irp, 8, static_cast<USHORT>(input[0] | input[1] << 8), 0);
}

}  // namespace krlptr
