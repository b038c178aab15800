// Plug-and-play and system-control requests: start, stop and removal of a printer device.
#include "printer_driver/krlptr.h"

namespace krlptr {
namespace {

// Hands the request on unchanged. The next stack location gets a copy of ours, so the lower driver
// sees the same parameters, and its status is returned.
NTSTATUS TNQUSB_PassDown(PDEVICE_OBJECT LowerDeviceObject, PIRP Irp) {
  IoCopyCurrentIrpStackLocationToNext(Irp);
  return IofCallDriver(LowerDeviceObject, Irp);
}

NTSTATUS TNQUSB_StartRequest(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PTNQUSB_DEVICE_EXTENSION deviceExtension = TNQUSB_Extension(DeviceObject);
  deviceExtension->DeviceState = TNQUSB_STARTING;
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IoCopyCurrentIrpStackLocationToNext(Irp);
  // The completion routine halts completion, so the request comes back here once the lower drivers
  // have started the device. The wait is needed only when they answered pending.
  IoSetCompletionRoutine(Irp, TNQUSB_DeferIrpCompletion, &event, TRUE, TRUE, TRUE);
  if (IofCallDriver(deviceExtension->TopOfStackDeviceObject, Irp) == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
  }
  // A start after a stop: requests are welcome again.
  deviceExtension->Withdrawing = 0;
  deviceExtension->PnpActive = 1;
  // The device is configured only after the stack below has finished its start; PnpActive is set
  // across the call.
  const NTSTATUS ntStatus = TNQUSB_StartDevice(DeviceObject);
  deviceExtension->PnpActive = 0;
  Irp->IoStatus.Status = ntStatus;
  // This driver completes the request itself, since the completion routine held it back.
  IofCompleteRequest(Irp, IO_NO_INCREMENT);
  deviceExtension->DeviceState = TNQUSB_WORKING;
  return ntStatus;
}

NTSTATUS TNQUSB_RemoveRequest(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PTNQUSB_DEVICE_EXTENSION deviceExtension = TNQUSB_Extension(DeviceObject);
  // REMOVED is set first, so that TNQUSB_ReadWrite refuses new transfers while the requests in
  // flight are withdrawn.
  deviceExtension->DeviceState = TNQUSB_REMOVED;
  TNQUSB_WithdrawIo(deviceExtension);
  TNQUSB_Cleanup(DeviceObject);
  TNQUSB_RemoveDevice(DeviceObject);
  // The lower device is read before IoDeleteDevice, which takes the extension with it.
  PDEVICE_OBJECT lowerDeviceObject = deviceExtension->TopOfStackDeviceObject;
  IoDetachDevice(lowerDeviceObject);
  IoDeleteDevice(DeviceObject);
  return TNQUSB_PassDown(lowerDeviceObject, Irp);
}

NTSTATUS TNQUSB_StopRequest(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PTNQUSB_DEVICE_EXTENSION deviceExtension = TNQUSB_Extension(DeviceObject);
  // STOPPED makes TNQUSB_ReadWrite refuse new transfers. The request goes down only after the
  // device is stopped.
  deviceExtension->DeviceState = TNQUSB_STOPPED;
  TNQUSB_WithdrawIo(deviceExtension);
  TNQUSB_Cleanup(DeviceObject);
  deviceExtension->PnpActive = 1;
  TNQUSB_StopDevice(DeviceObject);
  deviceExtension->PnpActive = 0;
  return TNQUSB_PassDown(deviceExtension->TopOfStackDeviceObject, Irp);
}

NTSTATUS TNQUSB_PnP(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  const UCHAR minor = IoGetCurrentIrpStackLocation(Irp)->MinorFunction;
  if (minor != IRP_MN_START_DEVICE && minor != IRP_MN_REMOVE_DEVICE && minor != IRP_MN_STOP_DEVICE) {
    // Not ours to answer: the request goes down with the status it came with.
    return TNQUSB_PassDown(TNQUSB_Extension(DeviceObject)->TopOfStackDeviceObject, Irp);
  }
  // These three get success set before they are handled, so a request passed down carries it.
  Irp->IoStatus.Status = STATUS_SUCCESS;
  Irp->IoStatus.Information = 0;
  switch (minor) {
    case IRP_MN_START_DEVICE: return TNQUSB_StartRequest(DeviceObject, Irp);
    case IRP_MN_REMOVE_DEVICE: return TNQUSB_RemoveRequest(DeviceObject, Irp);
    default: return TNQUSB_StopRequest(DeviceObject, Irp);
  }
}

}  // namespace

NTSTATUS TNQUSB_DeferIrpCompletion(PDEVICE_OBJECT /*DeviceObject*/, PIRP /*Irp*/, PVOID Context) {
  KeSetEvent(static_cast<PKEVENT>(Context), IO_NO_INCREMENT, FALSE);
  // Stops completion, so the waiting thread keeps the request and completes it itself.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS TNQUSB_Dispatch(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  switch (IoGetCurrentIrpStackLocation(Irp)->MajorFunction) {
    case IRP_MJ_PNP: return TNQUSB_PnP(DeviceObject, Irp);
    case IRP_MJ_POWER: return TNQUSB_ProcessPowerIrp(DeviceObject, Irp);
    default: return TNQUSB_PassDown(TNQUSB_Extension(DeviceObject)->TopOfStackDeviceObject, Irp);
  }
}

}  // namespace krlptr
