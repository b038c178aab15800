// The power manager's calls.
#include <utility>

#include "platform/kernel/kernel_impl.h"

namespace kernel {
namespace {

// What the requester's callback needs once the IRP completes; PoRequestPowerIrp allocates it and
// power_request_done deletes it.
struct PowerRequest {
  PDEVICE_OBJECT device;
  UCHAR minor;
  POWER_STATE state;
  PREQUEST_POWER_COMPLETE done;
  PVOID context;
};

NTSTATUS power_request_done(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  std::unique_ptr<PowerRequest> request(static_cast<PowerRequest*>(context));
  if (request->done != nullptr) {
    // Pool the callback allocates is charged to the requesting device's driver.
    OwnerScope owner(request->device->DriverObject);
    // The callback gets a copy, so it holds nothing pointing into the IRP freed just below.
    IO_STATUS_BLOCK status = irp->IoStatus;
    request->done(request->device, request->minor, request->state, request->context, &status);
  }
  kernel_state().free_irp(irp);
  // Completion processing stops here because the IRP has already been freed.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace
}  // namespace kernel

namespace kernel {
namespace {

// The request goes to each stack's bottom, oldest first; with stop_at_refusal the first failure
// returns at once, otherwise every stack still gets it and the first failure is kept.
NTSTATUS to_every_stack(Kernel::Impl& k, UCHAR minor, SYSTEM_POWER_STATE state, bool stop_at_refusal) {
  POWER_STATE power{};
  power.SystemState = state;
  NTSTATUS first_failure = STATUS_SUCCESS;
  for (PDEVICE_OBJECT bottom : k.stack_bottoms()) {
    const NTSTATUS status = k.pnp->send_power(bottom, minor, SystemPowerState, power);
    if (NT_SUCCESS(status)) continue;
    if (stop_at_refusal) return status;
    if (NT_SUCCESS(first_failure)) first_failure = status;
  }
  return first_failure;
}

}  // namespace

NTSTATUS Kernel::sleep_system() {
  const NTSTATUS query = to_every_stack(*impl_, IRP_MN_QUERY_POWER, PowerSystemSleeping3, true);
  if (!NT_SUCCESS(query)) return query;
  return to_every_stack(*impl_, IRP_MN_SET_POWER, PowerSystemSleeping3, false);
}

NTSTATUS Kernel::wake_system() { return to_every_stack(*impl_, IRP_MN_SET_POWER, PowerSystemWorking, false); }

}  // namespace kernel

using kernel::kernel_state;

NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) { return IofCallDriver(DeviceObject, Irp); }

void PoStartNextPowerIrp(PIRP) {}

NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                           PREQUEST_POWER_COMPLETE CompletionFunction, PVOID Context, PIRP* Irp) {
  auto& k = kernel_state();
  PDEVICE_OBJECT top = k.top_of_stack(DeviceObject);
  PIRP irp;
  {
    kernel::OwnerScope kernel_owned(nullptr);  // the power manager frees it, not the requester
    irp = k.allocate_irp(top->StackSize, true);
  }
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // Unless some driver sets another status, the request completes with STATUS_NOT_SUPPORTED.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_POWER;
  next->MinorFunction = MinorFunction;
  // The type is always DevicePowerState, whatever state is passed.
  next->Parameters.Power.Type = DevicePowerState;
  next->Parameters.Power.State = PowerState;
  auto* request = new kernel::PowerRequest{DeviceObject, MinorFunction, PowerState, CompletionFunction, Context};
  IoSetCompletionRoutine(irp, &kernel::power_request_done, request, TRUE, TRUE, TRUE);
  if (Irp != nullptr) *Irp = irp;
  IofCallDriver(top, irp);
  // STATUS_PENDING is returned whatever IofCallDriver returned; the outcome reaches only
  // CompletionFunction.
  return STATUS_PENDING;
}

POWER_STATE PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type, POWER_STATE State) {
  kernel::DeviceRecord* record = kernel_state().device(DeviceObject);
  // For an unknown device object, nothing is recorded and the new state comes back.
  if (record == nullptr) return State;
  POWER_STATE& slot = Type == SystemPowerState ? record->system_state : record->device_state;
  // Returns the state held before this call.
  return std::exchange(slot, State);
}
