// Start and stop of a printer device: descriptors, configuration, interface and pipe selection.
#include "printer_driver/krlptr.h"

namespace krlptr {
namespace {

// Returns nullptr when the pool has no room. Callers free the block with ExFreePool.
PVOID TNQUSB_AllocateZeroed(ULONG Length) {
  PVOID block = ExAllocatePoolWithTag(NonPagedPool, Length, TNQUSB_POOL_TAG);
  if (block != nullptr) RtlZeroMemory(block, Length);
  return block;
}

// Reads descriptor `Type` 0 into `Buffer`; `Received` gets the bytes that arrived.
NTSTATUS TNQUSB_ReadDescriptor(PDEVICE_OBJECT DeviceObject, UCHAR Type, PVOID Buffer, ULONG Length, ULONG* Received) {
  *Received = 0;
  // Asks for descriptor index 0 with language 0.
  PURB urb = TNQUSB_BuildGetDescriptorRequest(Type, 0, 0, Buffer, Length);
  if (urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  const NTSTATUS ntStatus = TNQUSB_CallUSBD(DeviceObject, urb);
  // The URB length after completion is what arrived, which can be less than Length.
  if (NT_SUCCESS(ntStatus)) *Received = urb->UrbControlDescriptorRequest.TransferBufferLength;
  ExFreePool(urb);
  return ntStatus;
}

// Pipe entries point into the interface block, so they are reset together with it. A second call
// finds nothing to free.
void TNQUSB_DropInterface(PTNQUSB_DEVICE_EXTENSION Extension) {
  if (Extension->InterfaceInformation != nullptr) {
    ExFreePool(Extension->InterfaceInformation);
    Extension->InterfaceInformation = nullptr;
  }
  for (TNQUSB_PIPE_ENTRY& entry : Extension->PipeList) {
    entry.PipeInfo = nullptr;
    entry.PipeIndex = TNQUSB_NO_PIPE;
  }
}

}  // namespace

// Leaves the extension with no descriptors, no interface and no pipes. The device ID buffer is
// left for TNQUSB_RemoveDevice to free.
void TNQUSB_FreeConfiguration(PTNQUSB_DEVICE_EXTENSION Extension) {
  if (Extension->DeviceDescriptor != nullptr) {
    ExFreePool(Extension->DeviceDescriptor);
    Extension->DeviceDescriptor = nullptr;
  }
  if (Extension->ConfigurationDescriptor != nullptr) {
    ExFreePool(Extension->ConfigurationDescriptor);
    Extension->ConfigurationDescriptor = nullptr;
  }
  Extension->ConfigurationDescriptorLength = 0;
  TNQUSB_DropInterface(Extension);
}

NTSTATUS TNQUSB_StartDevice(PDEVICE_OBJECT DeviceObject) {
  PTNQUSB_DEVICE_EXTENSION deviceExtension = TNQUSB_Extension(DeviceObject);
  // A stop deleted the DOS name; the device is reachable again only with it.
  if (deviceExtension->SymbolicLinkLive == 0) TNQUSB_CreateSymbolicLink(DeviceObject);

  // The new descriptor replaces the old one only after it has been read, so a failed start keeps
  // the previous descriptor.
  auto* descriptor = static_cast<PUSB_DEVICE_DESCRIPTOR>(TNQUSB_AllocateZeroed(sizeof(USB_DEVICE_DESCRIPTOR)));
  if (descriptor == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  ULONG received = 0;
  const NTSTATUS ntStatus =
      TNQUSB_ReadDescriptor(DeviceObject, USB_DEVICE_DESCRIPTOR_TYPE, descriptor, sizeof(USB_DEVICE_DESCRIPTOR), &received);
  if (!NT_SUCCESS(ntStatus)) {
    ExFreePool(descriptor);
    return ntStatus;
  }
  if (deviceExtension->DeviceDescriptor != nullptr) ExFreePool(deviceExtension->DeviceDescriptor);
  deviceExtension->DeviceDescriptor = descriptor;
  // Configuration runs only after a good device descriptor has been read.
  return TNQUSB_ConfigureDevice(DeviceObject);
}

NTSTATUS TNQUSB_ConfigureDevice(PDEVICE_OBJECT DeviceObject) {
  PTNQUSB_DEVICE_EXTENSION deviceExtension = TNQUSB_Extension(DeviceObject);
  // The buffer is larger than the 9-byte header, which is all the first read asks for.
  constexpr ULONG kHeaderBuffer = 25;
  auto* header = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(TNQUSB_AllocateZeroed(kHeaderBuffer));
  if (header == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  ULONG received = 0;
  NTSTATUS ntStatus = TNQUSB_ReadDescriptor(DeviceObject, USB_CONFIGURATION_DESCRIPTOR_TYPE, header,
                                            sizeof(USB_CONFIGURATION_DESCRIPTOR), &received);
  // Read before the buffer is freed. The buffer was zeroed, so this gives 0 if nothing arrived.
  const ULONG totalLength = header->wTotalLength;
  ExFreePool(header);
  if (!NT_SUCCESS(ntStatus)) return ntStatus;
  // A length that did not arrive, or cannot hold the descriptor itself, configures nothing.
  if (received < sizeof(USB_CONFIGURATION_DESCRIPTOR) || totalLength < sizeof(USB_CONFIGURATION_DESCRIPTOR)) {
    return STATUS_IO_DEVICE_ERROR;
  }

  // The 16 spare bytes let a second answer that grew be caught. For example, the first read says
  // 32, so the buffer is 48. If the second says 40 and 40 bytes arrive, 40 is kept. If it says 60,
  // at most 48 arrive, so the start fails.
  const ULONG bufferLength = totalLength + 16;
  auto* configuration = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(TNQUSB_AllocateZeroed(bufferLength));
  if (configuration == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  ntStatus = TNQUSB_ReadDescriptor(DeviceObject, USB_CONFIGURATION_DESCRIPTOR_TYPE, configuration, bufferLength,
                                   &received);
  // The second read may tell another length than the first: only what arrived counts.
  const ULONG keptLength = configuration->wTotalLength;
  if (NT_SUCCESS(ntStatus) &&
      (keptLength < sizeof(USB_CONFIGURATION_DESCRIPTOR) || keptLength > received)) {
    ntStatus = STATUS_IO_DEVICE_ERROR;
  }
  if (!NT_SUCCESS(ntStatus)) {
    ExFreePool(configuration);
    return ntStatus;
  }

  // The old descriptor goes only once the new one has been read whole.
  if (deviceExtension->ConfigurationDescriptor != nullptr) {
    ExFreePool(deviceExtension->ConfigurationDescriptor);
    deviceExtension->ConfigurationDescriptor = nullptr;
    deviceExtension->ConfigurationDescriptorLength = 0;
  }
  // If this copy cannot be allocated, the extension keeps no descriptor, but the interface is
  // still selected from the local buffer.
  auto* copy = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(
      ExAllocatePoolWithTag(NonPagedPool, keptLength, TNQUSB_POOL_TAG));
  if (copy != nullptr) {
    RtlCopyMemory(copy, configuration, keptLength);
    deviceExtension->ConfigurationDescriptor = copy;
    deviceExtension->ConfigurationDescriptorLength = keptLength;
  }
  // Selects interface 0 with the default alternate setting. The selection keeps its own copies, so
  // the buffer can be freed right after.
  ntStatus = TNQUSB_SelectInterface(DeviceObject, configuration, 0, deviceExtension->DefaultAlternateSetting);
  ExFreePool(configuration);
  return ntStatus;
}

NTSTATUS TNQUSB_SelectInterface(PDEVICE_OBJECT DeviceObject, PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                UCHAR InterfaceNumber, UCHAR AlternateSetting) {
  PTNQUSB_DEVICE_EXTENSION deviceExtension = TNQUSB_Extension(DeviceObject);
  if (ConfigurationDescriptor == nullptr) return TNQUSB_STATUS_NO_CONFIGURATION;
  // The three -1 arguments match any class, subclass and protocol.
  PUSB_INTERFACE_DESCRIPTOR interfaceDescriptor = USBD_ParseConfigurationDescriptorEx(
      ConfigurationDescriptor, ConfigurationDescriptor, InterfaceNumber, AlternateSetting, -1, -1, -1);
  if (interfaceDescriptor == nullptr) return TNQUSB_STATUS_NO_INTERFACE;
  // The list ends at the empty entry. USBD_CreateConfigurationRequestEx fills entry 0's Interface
  // with a block inside the URB.
  USBD_INTERFACE_LIST_ENTRY interfaceList[2] = {{interfaceDescriptor, nullptr}, {nullptr, nullptr}};
  PURB urb = USBD_CreateConfigurationRequestEx(ConfigurationDescriptor, interfaceList);
  if (urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;

  PUSBD_INTERFACE_INFORMATION selected = interfaceList[0].Interface;
  for (ULONG i = 0; i < selected->NumberOfPipes; ++i) {
    // Pipes 0 and 1 get the extension's size, pipe 2 gets 4 bytes, and any further pipe gets 4096.
    selected->Pipes[i].MaximumTransferSize = i < 2 ? deviceExtension->MaximumTransferSize : i == 2 ? 4 : 4096;
  }
  NTSTATUS ntStatus = TNQUSB_CallUSBD(DeviceObject, urb);
  PUSBD_INTERFACE_INFORMATION copy = nullptr;
  if (NT_SUCCESS(ntStatus)) {
    // The configuration handle is kept for later requests on this configuration.
    deviceExtension->ConfigurationHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
    // The interface block lives inside the URB, which is freed below, so a copy of its Length
    // bytes is what the extension keeps.
    copy = static_cast<PUSBD_INTERFACE_INFORMATION>(TNQUSB_AllocateZeroed(selected->Length + 1U));
    if (copy == nullptr) {
      ntStatus = STATUS_INSUFFICIENT_RESOURCES;
    } else {
      RtlCopyMemory(copy, selected, selected->Length);
    }
  }
  // Whatever the outcome, the pipes of the old selection are gone with the request.
  TNQUSB_DropInterface(deviceExtension);
  if (copy != nullptr) {
    deviceExtension->InterfaceInformation = copy;
    // The pipe list is rebuilt only when there is a new interface block for its entries to point
    // into.
    TNQUSB_BuildPipeList(DeviceObject);
  }
  ExFreePool(urb);
  return ntStatus;
}

// Requires InterfaceInformation to be set. Entries beyond NumberOfPipes get no pipe; with 3 pipes,
// for example, entries 3 and up are TNQUSB_NO_PIPE. Entries point into the block and stay valid
// until TNQUSB_DropInterface.
void TNQUSB_BuildPipeList(PDEVICE_OBJECT DeviceObject) {
  PTNQUSB_DEVICE_EXTENSION deviceExtension = TNQUSB_Extension(DeviceObject);
  PUSBD_INTERFACE_INFORMATION interfaceInformation = deviceExtension->InterfaceInformation;
  for (ULONG i = 0; i < TNQUSB_PIPE_COUNT; ++i) {
    TNQUSB_PIPE_ENTRY& entry = deviceExtension->PipeList[i];
    entry.PipeIndex = TNQUSB_NO_PIPE;
    entry.PipeInfo = nullptr;
    if (i < interfaceInformation->NumberOfPipes) {
      entry.PipeIndex = static_cast<UCHAR>(i);
      entry.PipeInfo = &interfaceInformation->Pipes[i];
      // InUse is cleared only for pipes that are present.
      entry.InUse = 0;
    }
  }
}

NTSTATUS TNQUSB_StopDevice(PDEVICE_OBJECT DeviceObject) {
  auto* urb = static_cast<PURB>(TNQUSB_AllocateZeroed(sizeof(_URB_SELECT_CONFIGURATION)));
  if (urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
  urb->UrbHeader.Length = sizeof(_URB_SELECT_CONFIGURATION);
  // A null configuration descriptor asks the USB stack to unconfigure the device.
  urb->UrbSelectConfiguration.ConfigurationDescriptor = nullptr;
  // The outcome is not checked: a stop reports success whenever the URB could be allocated.
  TNQUSB_CallUSBD(DeviceObject, urb);
  ExFreePool(urb);
  return STATUS_SUCCESS;
}

// Returns FALSE, with Setting untouched, until an interface has been selected.
BOOLEAN TNQUSB_CurrentAlternateSetting(PTNQUSB_DEVICE_EXTENSION Extension, UCHAR* Setting) {
  if (Extension->InterfaceInformation == nullptr) return FALSE;
  *Setting = Extension->InterfaceInformation->AlternateSetting;
  return TRUE;
}

}  // namespace krlptr
