// Device objects, their names and DOS names, and add-device.
#include <cstdio>
#include <cstring>

#include "printer_driver/krlptr.h"

namespace krlptr {
namespace {

// The name is taken by a listed device, or by a device object that holds it without a node.
bool TNQUSB_NameTaken(const char* Name) {
  // Searches the list of added devices first, then every object of the driver. An object whose
  // node could not be allocated still keeps its name this way.
  for (TNQUSB_DEVICE_NODE* node = TNQUSB_DeviceListHeader; node != nullptr; node = node->Next) {
    if (std::strcmp(node->Name, Name) == 0) return true;
  }
  // Before the driver object is known, only the list is searched.
  if (TNQUSB_DriverObject == nullptr) return false;
  for (PDEVICE_OBJECT object = TNQUSB_DriverObject->DeviceObject; object != nullptr; object = object->NextDevice) {
    if (std::strcmp(TNQUSB_Extension(object)->DeviceName, Name) == 0) return true;
  }
  return false;
}

// Nodes are appended at the tail, so the list keeps the order of creation. The name is zero-filled
// and cut to fit, so it always ends in a terminator.
void TNQUSB_AppendNode(PDEVICE_OBJECT DeviceObject, TNQUSB_DEVICE_NODE* Node) {
  Node->DeviceObject = DeviceObject;
  RtlZeroMemory(Node->Name, sizeof(Node->Name));
  std::strncpy(Node->Name, TNQUSB_Extension(DeviceObject)->DeviceName, sizeof(Node->Name) - 1);
  Node->Next = nullptr;
  TNQUSB_DEVICE_NODE** link = &TNQUSB_DeviceListHeader;
  while (*link != nullptr) link = &(*link)->Next;
  *link = Node;
}

}  // namespace

// Tries Base1, Base2 and so on; if KRLLPT1 is taken, for example, the result is KRLLPT2. snprintf
// cuts each try to TNQUSB_NAME_LENGTH. Returns FALSE when all TNQUSB_MAX_DEVICES names are taken.
BOOLEAN TNQUSB_MakeUniqueName(const char* Base, char* Buffer) {
  for (ULONG i = 1; i <= TNQUSB_MAX_DEVICES; ++i) {
    std::snprintf(Buffer, TNQUSB_NAME_LENGTH, "%s%d", Base, static_cast<int>(i));
    if (!TNQUSB_NameTaken(Buffer)) return TRUE;
  }
  return FALSE;
}

NTSTATUS TNQUSB_CreateDeviceObject(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT* DeviceObject, const char* Name) {
  char dosName[64];
  char deviceName[64];
  // For example, KRLLPT1 becomes \DosDevices\KRLLPT1 and \Device\KRLLPT1. snprintf cuts longer
  // names at 63 characters.
  std::snprintf(dosName, sizeof(dosName), "\\DosDevices\\%s", Name);
  std::snprintf(deviceName, sizeof(deviceName), "\\Device\\%s", Name);

  ANSI_STRING ansi;
  UNICODE_STRING dosNameUnicode;
  UNICODE_STRING deviceNameUnicode;
  RtlInitAnsiString(&ansi, dosName);
  // TRUE allocates the Unicode buffers. Both are freed at the end, whatever the outcome.
  NTSTATUS ntStatus = RtlAnsiStringToUnicodeString(&dosNameUnicode, &ansi, TRUE);
  if (!NT_SUCCESS(ntStatus)) return ntStatus;
  RtlInitAnsiString(&ansi, deviceName);
  ntStatus = RtlAnsiStringToUnicodeString(&deviceNameUnicode, &ansi, TRUE);
  if (!NT_SUCCESS(ntStatus)) {
    RtlFreeUnicodeString(&dosNameUnicode);
    return ntStatus;
  }

  // IoCreateDevice zero-fills the extension. The cut-down copies below rely on this for their
  // terminators.
  ntStatus = IoCreateDevice(DriverObject, sizeof(TNQUSB_DEVICE_EXTENSION), &deviceNameUnicode, FILE_DEVICE_UNKNOWN, 0,
                            FALSE, DeviceObject);
  if (NT_SUCCESS(ntStatus)) {
    PTNQUSB_DEVICE_EXTENSION deviceExtension = TNQUSB_Extension(*DeviceObject);
    std::strncpy(deviceExtension->DeviceName, Name, sizeof(deviceExtension->DeviceName) - 1);
    const USHORT units = dosNameUnicode.Length / sizeof(WCHAR);
    // Copies at most TNQUSB_NAME_LENGTH - 1 units, leaving a zero so RtlInitUnicodeString can read
    // the name later.
    RtlCopyMemory(deviceExtension->SymbolicLinkName, dosNameUnicode.Buffer,
                  (units < TNQUSB_NAME_LENGTH ? units : TNQUSB_NAME_LENGTH - 1) * sizeof(WCHAR));
    deviceExtension->DeviceDescriptor = nullptr;
    deviceExtension->ConfigurationDescriptor = nullptr;
    deviceExtension->InterfaceInformation = nullptr;
    deviceExtension->ConfigurationHandle = nullptr;
    deviceExtension->DeviceIdBuffer = nullptr;
    deviceExtension->DeviceIdLength = 0;
    deviceExtension->SymbolicLinkLive = 0;
    for (TNQUSB_PIPE_ENTRY& entry : deviceExtension->PipeList) entry.PipeInfo = nullptr;
    // The event starts signalled because no I/O is in flight yet.
    KeInitializeEvent(&deviceExtension->IoIdleEvent, NotificationEvent, TRUE);
    ntStatus = IoCreateSymbolicLink(&dosNameUnicode, &deviceNameUnicode);
    if (NT_SUCCESS(ntStatus)) {
      deviceExtension->SymbolicLinkLive = 1;
    } else {
      // An object without its DOS name is of no use to anyone, and would keep its name taken.
      IoDeleteDevice(*DeviceObject);
      *DeviceObject = nullptr;
    }
  }
  RtlFreeUnicodeString(&dosNameUnicode);
  RtlFreeUnicodeString(&deviceNameUnicode);
  return ntStatus;
}

// The DOS name again, after a stop deleted it.
NTSTATUS TNQUSB_CreateSymbolicLink(PDEVICE_OBJECT DeviceObject) {
  // The link is rebuilt from the name and DOS name stored at creation, so it matches the first
  // link.
  PTNQUSB_DEVICE_EXTENSION deviceExtension = TNQUSB_Extension(DeviceObject);
  char deviceName[64];
  std::snprintf(deviceName, sizeof(deviceName), "\\Device\\%s", deviceExtension->DeviceName);
  ANSI_STRING ansi;
  UNICODE_STRING deviceNameUnicode;
  RtlInitAnsiString(&ansi, deviceName);
  NTSTATUS ntStatus = RtlAnsiStringToUnicodeString(&deviceNameUnicode, &ansi, TRUE);
  if (!NT_SUCCESS(ntStatus)) return ntStatus;
  UNICODE_STRING linkName;
  RtlInitUnicodeString(&linkName, deviceExtension->SymbolicLinkName);
  // On failure SymbolicLinkLive stays 0, so the next start tries again.
  ntStatus = IoCreateSymbolicLink(&linkName, &deviceNameUnicode);
  if (NT_SUCCESS(ntStatus)) deviceExtension->SymbolicLinkLive = 1;
  RtlFreeUnicodeString(&deviceNameUnicode);
  return ntStatus;
}

// The DOS name goes first, while the extension that holds it still exists.
void TNQUSB_DeleteDeviceObject(PDEVICE_OBJECT DeviceObject) {
  TNQUSB_Cleanup(DeviceObject);
  IoDeleteDevice(DeviceObject);
}

NTSTATUS TNQUSB_AddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject) {
  char name[TNQUSB_NAME_LENGTH] = {};
  TNQUSB_MakeUniqueName("KRLLPT", name);
  PDEVICE_OBJECT deviceObject = nullptr;
  const NTSTATUS ntStatus = TNQUSB_CreateDeviceObject(DriverObject, &deviceObject, name);
  if (!NT_SUCCESS(ntStatus)) return ntStatus;

  // Clears DO_DEVICE_INITIALIZING and sets the default state before the object joins the stack.
  TNQUSB_InitDeviceObject(deviceObject, TNQUSB_WORKING);
  PTNQUSB_DEVICE_EXTENSION deviceExtension = TNQUSB_Extension(deviceObject);
  deviceExtension->PhysicalDeviceObject = PhysicalDeviceObject;
  deviceExtension->MaximumTransferSize = TNQUSB_MAXIMUM_TRANSFER_SIZE;

  auto* node = static_cast<TNQUSB_DEVICE_NODE*>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(TNQUSB_DEVICE_NODE), TNQUSB_POOL_TAG));
  // Without a node the device is missing from the list, though TNQUSB_NameTaken still sees its
  // name through the driver object.
  if (node != nullptr) TNQUSB_AppendNode(deviceObject, node);

  // This is the lower object that TNQUSB_CallUSBD sends every URB to.
  deviceExtension->TopOfStackDeviceObject = IoAttachDeviceToDeviceStack(deviceObject, PhysicalDeviceObject);
  deviceExtension->CurrentDevicePowerState = PowerDeviceD0;
  return ntStatus;
}

void TNQUSB_InitDeviceObject(PDEVICE_OBJECT DeviceObject, ULONG DeviceState) {
  // Until this flag is cleared, the I/O manager sends the object no requests. Direct I/O gives
  // read and write buffers as MDLs.
  DeviceObject->Flags &= ~DO_DEVICE_INITIALIZING;
  DeviceObject->Flags |= DO_DIRECT_IO;
  PTNQUSB_DEVICE_EXTENSION deviceExtension = TNQUSB_Extension(DeviceObject);
  deviceExtension->DeviceState = DeviceState;
  deviceExtension->DefaultAlternateSetting = TNQUSB_DEFAULT_ALTERNATE_SETTING;
  deviceExtension->DeviceType = 1;
  deviceExtension->DeviceOpen = 0;
  deviceExtension->InterruptIrp = nullptr;
  deviceExtension->InterruptPending = 0;
  deviceExtension->ReadIrp = nullptr;
  deviceExtension->ReadPending = 0;
  deviceExtension->WriteIrp = nullptr;
  deviceExtension->WritePending = 0;
}

// SymbolicLinkLive makes a second call do nothing, and a cleared flag tells TNQUSB_StartDevice to
// recreate the link.
void TNQUSB_Cleanup(PDEVICE_OBJECT DeviceObject) {
  PTNQUSB_DEVICE_EXTENSION deviceExtension = TNQUSB_Extension(DeviceObject);
  if (deviceExtension->SymbolicLinkLive == 0) return;
  deviceExtension->SymbolicLinkLive = 0;
  UNICODE_STRING linkName;
  RtlInitUnicodeString(&linkName, deviceExtension->SymbolicLinkName);
  IoDeleteSymbolicLink(&linkName);
}

void TNQUSB_RemoveDevice(PDEVICE_OBJECT DeviceObject) {
  PTNQUSB_DEVICE_EXTENSION deviceExtension = TNQUSB_Extension(DeviceObject);
  // Only the first node for this object is unlinked and freed.
  for (TNQUSB_DEVICE_NODE** link = &TNQUSB_DeviceListHeader; *link != nullptr; link = &(*link)->Next) {
    if ((*link)->DeviceObject == DeviceObject) {
      TNQUSB_DEVICE_NODE* node = *link;
      *link = node->Next;
      ExFreePool(node);
      break;
    }
  }
  // Descriptors, the interface block and the device ID buffer are released, but the device object
  // itself is not deleted here.
  TNQUSB_FreeConfiguration(deviceExtension);
  if (deviceExtension->DeviceIdBuffer != nullptr) {
    ExFreePool(deviceExtension->DeviceIdBuffer);
    deviceExtension->DeviceIdBuffer = nullptr;
  }
  deviceExtension->DeviceIdLength = 0;
}

}  // namespace krlptr
