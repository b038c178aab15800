// Power requests: a system state becomes a device state the driver asks its own stack for, and a
// sleep is refused while a handle is open.
#include "printer_driver/krlptr.h"

namespace krlptr {
namespace {

NTSTATUS TNQUSB_PassPowerDown(PTNQUSB_DEVICE_EXTENSION Extension, PIRP Irp) {
  IoCopyCurrentIrpStackLocationToNext(Irp);
  PoStartNextPowerIrp(Irp);
  return PoCallDriver(Extension->TopOfStackDeviceObject, Irp);
}

ULONG TNQUSB_DeviceStateFor(SYSTEM_POWER_STATE SystemState) {
  return SystemState == PowerSystemWorking ? PowerDeviceD0 : PowerDeviceD3;
}

bool TNQUSB_Sleeping(ULONG DeviceState) { return DeviceState >= PowerDeviceD1 && DeviceState <= PowerDeviceD3; }

// The device object the completion is called with is the bus driver's; ours is the context.
void TNQUSB_PoRequestCompletion(PDEVICE_OBJECT /*DeviceObject*/, UCHAR /*MinorFunction*/, POWER_STATE /*PowerState*/,
                                PVOID Context, PIO_STATUS_BLOCK /*IoStatus*/) {
  PTNQUSB_DEVICE_EXTENSION deviceExtension = TNQUSB_Extension(static_cast<PDEVICE_OBJECT>(Context));
  PIRP systemIrp = deviceExtension->PendingSystemPowerIrp;
  deviceExtension->PendingSystemPowerIrp = nullptr;
  if (systemIrp != nullptr) TNQUSB_PassPowerDown(deviceExtension, systemIrp);
}

NTSTATUS TNQUSB_PowerIrp_Complete(PDEVICE_OBJECT /*DeviceObject*/, PIRP Irp, PVOID Context) {
  IoMarkIrpPending(Irp);
  // The device is in D0 only when the stack below got it there.
  if (NT_SUCCESS(Irp->IoStatus.Status)) {
    TNQUSB_Extension(static_cast<PDEVICE_OBJECT>(Context))->CurrentDevicePowerState = PowerDeviceD0;
  }
  return STATUS_SUCCESS;
}

NTSTATUS TNQUSB_SetSystemPower(PDEVICE_OBJECT DeviceObject, PIRP Irp, SYSTEM_POWER_STATE SystemState) {
  PTNQUSB_DEVICE_EXTENSION deviceExtension = TNQUSB_Extension(DeviceObject);
  const ULONG target = TNQUSB_DeviceStateFor(SystemState);
  if (deviceExtension->CurrentDevicePowerState == target) return TNQUSB_PassPowerDown(deviceExtension, Irp);
  // Pending before the device request goes out: its completion may pass the held request on at once.
  IoMarkIrpPending(Irp);
  deviceExtension->PendingSystemPowerIrp = Irp;
  POWER_STATE state;
  state.DeviceState = static_cast<DEVICE_POWER_STATE>(target);
  const NTSTATUS ntStatus = PoRequestPowerIrp(deviceExtension->PhysicalDeviceObject, IRP_MN_SET_POWER, state,
                                              TNQUSB_PoRequestCompletion, DeviceObject, nullptr);
  if (!NT_SUCCESS(ntStatus)) {
    // No device request will pass the held one on: it goes down now, rather than waiting forever.
    deviceExtension->PendingSystemPowerIrp = nullptr;
    TNQUSB_PassPowerDown(deviceExtension, Irp);
    return STATUS_PENDING;
  }
  return ntStatus;
}

NTSTATUS TNQUSB_SetPower(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PTNQUSB_DEVICE_EXTENSION deviceExtension = TNQUSB_Extension(DeviceObject);
  const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  if (stack->Parameters.Power.Type == SystemPowerState) {
    return TNQUSB_SetSystemPower(DeviceObject, Irp, stack->Parameters.Power.State.SystemState);
  }
  const ULONG state = stack->Parameters.Power.State.DeviceState;
  if (state == PowerDeviceD0) {
    IoCopyCurrentIrpStackLocationToNext(Irp);
    IoSetCompletionRoutine(Irp, TNQUSB_PowerIrp_Complete, DeviceObject, TRUE, TRUE, TRUE);
    PoStartNextPowerIrp(Irp);
    return PoCallDriver(deviceExtension->TopOfStackDeviceObject, Irp);
  }
  if (TNQUSB_Sleeping(state)) deviceExtension->CurrentDevicePowerState = state;
  return TNQUSB_PassPowerDown(deviceExtension, Irp);
}

NTSTATUS TNQUSB_QueryPower(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  PTNQUSB_DEVICE_EXTENSION deviceExtension = TNQUSB_Extension(DeviceObject);
  const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  Irp->IoStatus.Status = STATUS_SUCCESS;
  bool refuse;
  if (stack->Parameters.Power.Type == SystemPowerState) {
    const ULONG target = TNQUSB_DeviceStateFor(stack->Parameters.Power.State.SystemState);
    refuse = target != deviceExtension->CurrentDevicePowerState && TNQUSB_Sleeping(target) &&
             deviceExtension->DeviceOpen != 0;
  } else {
    refuse = TNQUSB_Sleeping(stack->Parameters.Power.State.DeviceState) && deviceExtension->DeviceOpen != 0;
  }
  if (!refuse) return TNQUSB_PassPowerDown(deviceExtension, Irp);
  PoStartNextPowerIrp(Irp);
  Irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
  IofCompleteRequest(Irp, IO_NO_INCREMENT);
  return STATUS_UNSUCCESSFUL;
}

}  // namespace

NTSTATUS TNQUSB_ProcessPowerIrp(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  switch (IoGetCurrentIrpStackLocation(Irp)->MinorFunction) {
    case IRP_MN_SET_POWER:
      Irp->IoStatus.Status = STATUS_SUCCESS;
      Irp->IoStatus.Information = 0;
      return TNQUSB_SetPower(DeviceObject, Irp);
    case IRP_MN_QUERY_POWER:
      Irp->IoStatus.Information = 0;
      return TNQUSB_QueryPower(DeviceObject, Irp);
    default: return TNQUSB_PassPowerDown(TNQUSB_Extension(DeviceObject), Irp);
  }
}

}  // namespace krlptr
