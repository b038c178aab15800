// Driver entry and unload, and the driver's globals.
#include "printer_driver/krlptr.h"

namespace krlptr {

// These globals are shared across the driver. The device list is what the device-list requests
// walk, and the control device serves the requests flagged for it.
PDRIVER_OBJECT TNQUSB_DriverObject = nullptr;
TNQUSB_DEVICE_NODE* TNQUSB_DeviceListHeader = nullptr;
PDEVICE_OBJECT TNQUSB_ControlDeviceObject = nullptr;

NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING /*RegistryPath*/) {
  TNQUSB_DriverObject = DriverObject;
  TNQUSB_DeviceListHeader = nullptr;
  // Each request type the driver takes is routed here. Power, WMI and PnP requests share one
  // dispatcher.
  DriverObject->MajorFunction[IRP_MJ_CREATE] = TNQUSB_Create;
  DriverObject->MajorFunction[IRP_MJ_CLOSE] = TNQUSB_Close;
  DriverObject->MajorFunction[IRP_MJ_READ] = TNQUSB_Read;
  DriverObject->MajorFunction[IRP_MJ_WRITE] = TNQUSB_Write;
  DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = TNQUSB_DeviceIoControl;
  DriverObject->MajorFunction[IRP_MJ_POWER] = TNQUSB_Dispatch;
  DriverObject->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = TNQUSB_Dispatch;
  DriverObject->MajorFunction[IRP_MJ_PNP] = TNQUSB_Dispatch;
  DriverObject->DriverUnload = TNQUSB_Unload;
  DriverObject->DriverExtension->AddDevice = TNQUSB_AddDevice;

  PDEVICE_OBJECT deviceObject = nullptr;
  // The control device is made at load and marked TNQUSB_CONTROL_DEVICE, so the I/O-control
  // dispatcher serves it only its flagged entries. If creation fails, the load fails with that
  // status.
  const NTSTATUS ntStatus = TNQUSB_CreateDeviceObject(DriverObject, &deviceObject, "KRLLPT");
  if (!NT_SUCCESS(ntStatus)) return ntStatus;
  TNQUSB_InitDeviceObject(deviceObject, TNQUSB_CONTROL_DEVICE);
  TNQUSB_ControlDeviceObject = deviceObject;
  return ntStatus;
}

// Printer devices go with their removal; the control device and its name are the driver's own.
void TNQUSB_Unload(PDRIVER_OBJECT /*DriverObject*/) {
  // Without a control device, unload has nothing of its own to delete.
  if (TNQUSB_ControlDeviceObject == nullptr) return;
  TNQUSB_DeleteDeviceObject(TNQUSB_ControlDeviceObject);
  TNQUSB_ControlDeviceObject = nullptr;
}

// Returns every global defined or assigned here, ExtensByte and ECPAddrValue included, to zero or
// null.
void KRLPTR_ResetImage() {
  TNQUSB_DriverObject = nullptr;
  TNQUSB_DeviceListHeader = nullptr;
  TNQUSB_ControlDeviceObject = nullptr;
  ExtensByte = 0;
  ECPAddrValue = 0;
}

}  // namespace krlptr
