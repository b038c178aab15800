// The device list and version requests, the only ones the control device answers.
#include <cstring>

#include "printer_driver/krlptr_ioctl_util.h"

namespace krlptr {
namespace {

// The answer starts with an 8-byte header: the device count, then the total length. Each record
// holds its position and its name length, 4 bytes each, then a 64-byte name field, 72 bytes in
// all. An advanced record adds a 64-byte description field, 136 bytes in all.
constexpr ULONG kHeaderLength = 8;
constexpr ULONG kNameField = 64;
constexpr ULONG kDescriptionField = 64;
constexpr ULONG kRecordLength = 8 + kNameField;
constexpr ULONG kAdvRecordLength = kRecordLength + kDescriptionField;

// Walks the global device list once, so the count matches the list only as it stood during this
// call.
ULONG TNQUSB_CountDevices() {
  ULONG count = 0;
  for (TNQUSB_DEVICE_NODE* node = TNQUSB_DeviceListHeader; node != nullptr; node = node->Next) ++count;
  return count;
}

// The description a listed device shows: from its cached device ID, else empty.
void TNQUSB_Describe(PDEVICE_OBJECT DeviceObject, char* Description) {
  // Starts empty, so each early return leaves an empty description.
  Description[0] = 0;
  PTNQUSB_DEVICE_EXTENSION deviceExtension = TNQUSB_Extension(DeviceObject);
  const char* cache = reinterpret_cast<const char*>(deviceExtension->DeviceIdBuffer);
  if (cache == nullptr || deviceExtension->DeviceIdLength == 0) return;
  // Index 2 of the key table is DESCRIPTION/DES and index 1 is MODEL/MDL. A capacity of 63 lets
  // GetDeviceID write at most 63 bytes plus its terminating zero, which fills the 64-byte field
  // exactly.
  if (!GetDeviceID(2, cache, Description, kDescriptionField - 1) &&
      !GetDeviceID(1, cache, Description, kDescriptionField - 1)) {
    Description[0] = 0;
  }
}

// The needed size for three devices with plain records is 8 + 72 * 3 = 224 bytes.
NTSTATUS TNQUSB_ListDevices(PIRP Irp, ULONG RecordLength) {
  const ULONG count = TNQUSB_CountDevices();
  const ULONG needed = kHeaderLength + RecordLength * count;
  // An empty input asks only for the size: the needed length is answered through
  // TNQUSB_AnswerLength and no records are written.
  if (TNQUSB_InputLength(Irp) == 0) return TNQUSB_AnswerLength(Irp, needed);
  // A buffer that is too small gets no partial list, only the error and zero bytes.
  if (needed > TNQUSB_OutputLength(Irp)) return TNQUSB_Finish(Irp, TNQUSB_STATUS_BAD_BUFFER_LENGTH, 0);
  PUCHAR out = TNQUSB_Buffer(Irp);
  // The caller's buffer held its input: nothing of it, nor of the pool, goes back in the records.
  RtlZeroMemory(out, needed);
  RtlCopyMemory(out, &count, sizeof(ULONG));
  RtlCopyMemory(out + 4, &needed, sizeof(ULONG));
  ULONG position = 0;
  for (TNQUSB_DEVICE_NODE* node = TNQUSB_DeviceListHeader; node != nullptr; node = node->Next, ++position) {
    // Record N starts at 8 + N * RecordLength, so in an advanced record the description sits at
    // offset 72, right after the name field.
    PUCHAR record = out + kHeaderLength + position * RecordLength;
    const char* name = TNQUSB_Extension(node->DeviceObject)->DeviceName;
    // GetStringLength counts the terminating zero, so the name is copied with its terminator. A
    // null name gives 0 and nothing is copied.
    const ULONG nameLength = GetStringLength(name);
    RtlCopyMemory(record, &position, sizeof(ULONG));
    RtlCopyMemory(record + 4, &nameLength, sizeof(ULONG));
    RtlCopyMemory(record + 8, name, nameLength);
    if (RecordLength == kAdvRecordLength) TNQUSB_Describe(node->DeviceObject, reinterpret_cast<char*>(record + 72));
  }
  // Information is the full needed length, which matches the header's second field.
  return TNQUSB_Finish(Irp, STATUS_SUCCESS, needed);
}

}  // namespace

NTSTATUS TNQUSB_GetDeviceInstances(PDEVICE_OBJECT /*DeviceObject*/, PIRP Irp) {
  return TNQUSB_ListDevices(Irp, kRecordLength);
}

NTSTATUS TNQUSB_GetAdvDeviceInstances(PDEVICE_OBJECT /*DeviceObject*/, PIRP Irp) {
  return TNQUSB_ListDevices(Irp, kAdvRecordLength);
}

NTSTATUS TNQUSB_GetVersion(PDEVICE_OBJECT /*DeviceObject*/, PIRP Irp) {
  static const char kVersion[] = "2.00.2312";
  // The length leaves out the terminator, so 9 bytes are answered with no zero after them.
  constexpr ULONG length = sizeof(kVersion) - 1;
  if (TNQUSB_OutputLength(Irp) < length) return TNQUSB_Finish(Irp, TNQUSB_STATUS_BAD_BUFFER_LENGTH, 0);
  return TNQUSB_AnswerBytes(Irp, kVersion, length);
}

}  // namespace krlptr
