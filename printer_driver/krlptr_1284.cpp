// IEEE 1284 signalling through the bridge's registers: register access, host events and the
// polls for the printer's answers.
#include "printer_driver/krlptr_1284.h"

namespace krlptr {

// Written by ECP_SetExtensibility. When host event 1 is asserted, this byte goes to the data
// register in place of the table's value.
UCHAR ExtensByte = 0;
// When host event 27 is asserted, this byte goes to the data register in place of the table's
// value.
UCHAR ECPAddrValue = 0;

namespace {

// This is the number of bytes one read-out request asks for. USS720_ReadOut indexes into them, so
// any Index must stay below 6.
constexpr ULONG kReadOut = 6;
constexpr UCHAR kControlRegister = 2;
constexpr UCHAR kDataRegister = 0;

// Vendor request 3 for six register bytes.  A read-out that arrives short is a device error:
// the bytes the caller wants may be among those missing.
NTSTATUS USS720_ReadRegisters(PDEVICE_OBJECT DeviceObject, USHORT Value, PUCHAR Response) {
  // Request type 0xC0 is a device-to-host vendor request, and Value chooses which read-out comes
  // back.
  PURB urb = TNQUSB_BuildVendorOrClassRequest(URB_FUNCTION_VENDOR_DEVICE, USBD_TRANSFER_DIRECTION_IN, kReadOut,
                                              Response, nullptr, nullptr, 0xC0, 3, Value, 0);
  if (urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS ntStatus = TNQUSB_CallUSBD(DeviceObject, urb);
  // After the call, the URB's length holds the bytes actually received, so fewer than six turns a
  // success into a device error.
  if (NT_SUCCESS(ntStatus) && urb->UrbControlVendorClassRequest.TransferBufferLength < kReadOut) {
    ntStatus = STATUS_IO_DEVICE_ERROR;
  }
  ExFreePool(urb);
  return ntStatus;
}

// Request 4 has no data stage. The high byte of Value names the register and the low byte is the
// byte written, e.g. 0x0701 writes 0x01 to register 7.
NTSTATUS USS720_WriteRegister(PDEVICE_OBJECT DeviceObject, USHORT Value) {
  PURB urb = TNQUSB_BuildVendorOrClassRequest(URB_FUNCTION_VENDOR_DEVICE, USBD_TRANSFER_DIRECTION_OUT, 0, nullptr,
                                              nullptr, nullptr, 0x40, 4, Value, 0);
  if (urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  const NTSTATUS ntStatus = TNQUSB_CallUSBD(DeviceObject, urb);
  ExFreePool(urb);
  return ntStatus;
}

// The six read-out bytes in a block of their own, as the register routines read them.
NTSTATUS USS720_ReadOut(PDEVICE_OBJECT DeviceObject, USHORT Value, UCHAR* Byte, ULONG Index) {
  // The block is zeroed so bytes the device leaves untouched read as 0. On failure, *Byte keeps
  // its old value.
  auto* response = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, kReadOut, TNQUSB_POOL_TAG));
  if (response == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(response, kReadOut);
  const NTSTATUS ntStatus = USS720_ReadRegisters(DeviceObject, Value, response);
  if (NT_SUCCESS(ntStatus)) *Byte = response[Index];
  ExFreePool(response);
  return ntStatus;
}

struct ECP_HOST_EVENT {
  ULONG Event;
  UCHAR Register;
  UCHAR Value;  // for the data register: ExtensByte or ECPAddrValue, read when the event is asserted
};

// Each entry gives a register and the byte to write there. Each event appears once, so the first
// match in ECP_AssertEvent is the only one.
const ECP_HOST_EVENT ECP_HostEvents[] = {
    {0, kControlRegister, 0xCC},  {15, kControlRegister, 0xCC}, {22, kControlRegister, 0xCC},
    {1, kDataRegister, 0},        {2, kControlRegister, 0xC6},  {10, kControlRegister, 0xC6},
    {14, kControlRegister, 0xC6}, {23, kControlRegister, 0xC6}, {28, kControlRegister, 0xC6},
    {31, kControlRegister, 0xC6}, {4, kControlRegister, 0xC7},  {29, kControlRegister, 0xC7},
    {5, kControlRegister, 0xC4},  {12, kControlRegister, 0xC4}, {25, kControlRegister, 0xC4},
    {26, kControlRegister, 0xC4}, {19, kControlRegister, 0xCE}, {27, kDataRegister, 0},
    {32, kControlRegister, 0xE4}, {39, kControlRegister, 0xE4}, {33, kControlRegister, 0xE0},
};

struct ECP_PERIPHERAL_EVENT {
  ULONG Event;
  UCHAR Mask;
  UCHAR Expected;
};

// A status byte satisfies an event when its bits under Mask equal Expected. Each event appears
// once.
const ECP_PERIPHERAL_EVENT ECP_PeripheralEvents[] = {
    {3, 0x78, 0x38},  {6, 0xF0, 0xD0},  {9, 0xF0, 0xD0},  {7, 0x28, 0x00},  {8, 0x40, 0x40},
    {13, 0x40, 0x40}, {20, 0x40, 0x40}, {21, 0x40, 0x40}, {11, 0x40, 0x00}, {16, 0xC8, 0x08},
    {17, 0xC8, 0x08}, {18, 0xD8, 0x18}, {24, 0x20, 0x20}, {34, 0x20, 0x00}, {41, 0xF0, 0xF0},
    {42, 0xF0, 0xF0},
};

}  // namespace

// Maps a selector to the register number in the high byte, and unknown selectors give 0xFF. For
// example, selector 5 with 0x83 gives 0x0583.
USHORT ECP_BuildWriteValue(ULONG Selector, UCHAR Value) {
  UCHAR reg;
  switch (Selector) {
    case 0: reg = 0; break;
    case 2: reg = 2; break;
    case 3: reg = 6; break;
    case 4: reg = 7; break;
    case 5: reg = 5; break;
    default: reg = 0xFF; break;
  }
  return static_cast<USHORT>(reg << 8 | Value);
}

NTSTATUS GetStatusReg(PDEVICE_OBJECT DeviceObject, PIRP Irp, UCHAR* Status) {
  const NTSTATUS ntStatus = USS720_ReadOut(DeviceObject, 1, Status, 0);
  // Only a memory shortage hands the Irp to TNQUSB_Finish here; other failures leave the Irp to
  // the caller.
  if (ntStatus == STATUS_INSUFFICIENT_RESOURCES) TNQUSB_Finish(Irp, ntStatus, 0);
  return ntStatus;
}

LONG ECP_WriteECRMode(PDEVICE_OBJECT DeviceObject, ULONG Mode) {
  // Indexed by Mode. The chosen field goes into the top three bits of the byte.
  static const UCHAR kModeField[] = {0, 1, 2, 3, 3, 4};
  UCHAR ecr = 0;
  // The current byte (read-out 0, index 2) is read first so its low five bits survive the write. A
  // Mode of 6 or more fails only after this read.
  if (!NT_SUCCESS(USS720_ReadOut(DeviceObject, 0, &ecr, 2))) return -1;
  if (Mode >= sizeof(kModeField)) return -1;
  // For example, ecr 0x35 with Mode 3 gives 0x15 | 0x60 = 0x75, written to register 6 as 0x0675.
  const auto value = static_cast<UCHAR>((ecr & 0x1F) | kModeField[Mode] << 5);
  return NT_SUCCESS(USS720_WriteRegister(DeviceObject, static_cast<USHORT>(6 << 8 | value))) ? 0 : -1;
}

LONG ECP_SetExtensibility(UCHAR Value) {
  ExtensByte = Value;
  return 0;
}

LONG USS720_IssueCmd(PDEVICE_OBJECT DeviceObject, ULONG Command) {
  UCHAR control = 0;
  // Reads byte 3 of read-out 1. Command 1 clears bit 0 and command 3 clears bit 1, e.g. 0x03 with
  // command 3 becomes 0x01, written as 0x0701.
  if (!NT_SUCCESS(USS720_ReadOut(DeviceObject, 1, &control, 3))) return -1;
  if (Command == 1) {
    control &= static_cast<UCHAR>(~0x01);
  } else if (Command == 3) {
    control &= static_cast<UCHAR>(~0x02);
  } else {
    return -1;
  }
  return NT_SUCCESS(USS720_WriteRegister(DeviceObject, static_cast<USHORT>(7 << 8 | control))) ? 0 : -1;
}

LONG USS720_SetControlReg(PDEVICE_OBJECT DeviceObject, ULONG Selector, UCHAR Value) {
  return NT_SUCCESS(USS720_WriteRegister(DeviceObject, ECP_BuildWriteValue(Selector, Value))) ? 0 : -1;
}

NTSTATUS ECP_AssertEvent(PDEVICE_OBJECT DeviceObject, PIRP Irp, ULONG Event) {
  for (const ECP_HOST_EVENT& host : ECP_HostEvents) {
    if (host.Event != Event) continue;
    UCHAR value = host.Value;
    // These two events take their byte from the globals at assert time, so the value set by
    // ECP_SetExtensibility before event 1 is the one sent.
    if (Event == 1) value = ExtensByte;
    if (Event == 27) value = ECPAddrValue;
    const NTSTATUS ntStatus =
        USS720_WriteRegister(DeviceObject, static_cast<USHORT>(host.Register << 8 | value));
    // The write's status goes to TNQUSB_Finish with the Irp, and its result is returned. An event
    // missing from the table returns below without touching the Irp or the device.
    return TNQUSB_Finish(Irp, ntStatus, 0);
  }
  return TNQUSB_STATUS_UNKNOWN_EVENT;
}

NTSTATUS ECP_PollForEvent(PDEVICE_OBJECT DeviceObject, PIRP Irp, ULONG Event, UCHAR* Status) {
  UCHAR status = 0;
  // Any failed read, not only a memory shortage, comes back as a device error.
  if (!NT_SUCCESS(GetStatusReg(DeviceObject, Irp, &status))) return STATUS_IO_DEVICE_ERROR;
  *Status = status;
  for (const ECP_PERIPHERAL_EVENT& peripheral : ECP_PeripheralEvents) {
    if (peripheral.Event == Event) {
      // For example, for event 3 a status of 0xBF gives 0xBF & 0x78 = 0x38, which matches. An
      // event missing from the table fails, but only after the status was read and stored.
      return (status & peripheral.Mask) == peripheral.Expected ? STATUS_SUCCESS : STATUS_IO_DEVICE_ERROR;
    }
  }
  return STATUS_IO_DEVICE_ERROR;
}

void ECP_Wait5ms() {
  LARGE_INTEGER interval;
  // A negative value means a relative time in 100 ns units, so 50000 is 5 ms.
  interval.QuadPart = -50000;
  KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

NTSTATUS ECP_WaitForEvent(PDEVICE_OBJECT DeviceObject, PIRP Irp, ULONG Event) {
  // 350000 / 50000 is 7, so reads run from 0 to 7. That gives eight polls, each failed one
  // followed by a 5 ms wait, about 40 ms before the last failure is returned.
  const LONGLONG limit = 350000LL / 50000LL;
  for (LONGLONG reads = 0;; ++reads) {
    UCHAR status = 0;
    const NTSTATUS ntStatus = ECP_PollForEvent(DeviceObject, Irp, Event, &status);
    if (NT_SUCCESS(ntStatus)) return ntStatus;
    ECP_Wait5ms();
    if (reads >= limit) return ntStatus;
  }
}

}  // namespace krlptr
