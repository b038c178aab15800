/*
 * Implements the LOWER and UPPER test drivers, each of which appends every step to the
 * process-wide state() trace so tests can check the order of dispatches and completions. LOWER
 * creates a named PDO at load and answers I/O controls itself: it fails kFail at once, holds every
 * other code in state().held, and for kEcho also schedules a completion 1 ms later in virtual
 * time. UPPER's AddDevice attaches a named device with a DOS link above that PDO. It forwards
 * device controls with a completion routine, passes PnP and power requests down, and deletes
 * itself on remove. The flags in State let each test change how UPPER behaves.
 */
#include "tests/kernel/test_drivers.h"

#include <algorithm>
#include <cstdio>

namespace testdrv {
namespace {

// Formats a status as eight hex digits for the trace, e.g. STATUS_SUCCESS as 00000000.
std::string hex(NTSTATUS s) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(s));
  return text;
}

UNICODE_STRING unicode(const char16_t* text) {
  UNICODE_STRING s;
  RtlInitUnicodeString(&s, text);
  return s;
}

// Every code but kFail is held, kHold and unknown codes included. LOWER completes only kEcho by
// itself; the others end only when cancelled through held.
NTSTATUS lower_io(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  state().trace.push_back("lower:dispatch");
  if (code == kFail) {
    irp->IoStatus.Status = STATUS_IO_DEVICE_ERROR;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_IO_DEVICE_ERROR;
  }
  // The IRP is held before the timer is set. A cancel that comes first makes take() fail, and the
  // timer then leaves the IRP alone.
  state().held.hold(irp);
  if (code == kEcho) {
    sim::Scheduler& s = sim::Scheduler::current();
    // The callback runs 1 ms later in virtual time, after this dispatch has returned
    // STATUS_PENDING.
    s.at(s.now() + sim::milliseconds(1), [irp] {
      if (!state().held.take(irp)) return;
      PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
      const ULONG n = location->Parameters.DeviceIoControl.InputBufferLength;
      auto* bytes = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
      // The input bytes are reversed in place in the system buffer and all of them are reported.
      // For example, input 01 02 03 comes back as 03 02 01 with Information 3.
      std::reverse(bytes, bytes + n);
      state().trace.push_back("lower:complete");
      irp->IoStatus.Status = STATUS_SUCCESS;
      irp->IoStatus.Information = n;
      IoCompleteRequest(irp, IO_NO_INCREMENT);
    });
  }
  return STATUS_PENDING;
}

NTSTATUS complete_with(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS lower_pnp(PDEVICE_OBJECT, PIRP irp) {
  const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
  state().trace.push_back("lower:pnp " + std::to_string(minor));
  // Start succeeds; every other minor is completed with the status already in the IRP, left
  // unchanged.
  return complete_with(irp, minor == IRP_MN_START_DEVICE ? STATUS_SUCCESS : irp->IoStatus.Status);
}

NTSTATUS lower_power(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  state().trace.push_back("lower:power " + std::to_string(stack->MinorFunction) + " D" +
                          std::to_string(stack->Parameters.Power.State.DeviceState - 1));
  // The next power IRP for this device is released before this one completes.
  PoStartNextPowerIrp(irp);
  return complete_with(irp, STATUS_SUCCESS);
}

NTSTATUS succeed(PDEVICE_OBJECT, PIRP irp) { return complete_with(irp, STATUS_SUCCESS); }

void lower_unload(PDRIVER_OBJECT driver) {
  while (driver->DeviceObject != nullptr) IoDeleteDevice(driver->DeviceObject);
}

// The trace records PendingReturned, the final status, and WRONG DEVICE if the routine gets a
// device other than UPPER's own, which is saved in the context ext.
NTSTATUS upper_done(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
  auto* ext = static_cast<UpperExtension*>(context);
  state().trace.push_back(std::string("upper:done pending=") + (irp->PendingReturned ? "1" : "0") +
                          " status=" + hex(irp->IoStatus.Status) + (device == ext->self ? "" : " WRONG DEVICE"));
  // This hook lets a test act from inside the completion routine.
  if (state().in_upper_completion) state().in_upper_completion();
  // Propagates the pending mark upward, as required when a completion routine returns without
  // stopping the IRP.
  if (irp->PendingReturned) IoMarkIrpPending(irp);
  // With upper_stops set, the IRP is parked in state().stopped and completion halts here; the test
  // must finish it.
  if (!state().upper_stops) return STATUS_SUCCESS;
  state().stopped = irp;
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS upper_io(PDEVICE_OBJECT device, PIRP irp) {
  auto* ext = static_cast<UpperExtension*>(device->DeviceExtension);
  state().trace.push_back("upper:dispatch");
  // The location is copied, not skipped, because the completion routine is set on the next one.
  // The three TRUE arguments run it on success, error and cancel.
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, &upper_done, ext, TRUE, TRUE, TRUE);
  return IoCallDriver(ext->lower, irp);
}

NTSTATUS upper_pnp(PDEVICE_OBJECT device, PIRP irp) {
  auto* ext = static_cast<UpperExtension*>(device->DeviceExtension);
  const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
  state().trace.push_back("upper:pnp begin " + std::to_string(minor));
  if (state().slow_pnp) {
    LARGE_INTEGER pause;
    // A negative interval is relative: 10 ms from now.
    pause.QuadPart = -sim::milliseconds(10);
    KeDelayExecutionThread(KernelMode, FALSE, &pause);
  }
  state().trace.push_back("upper:pnp end " + std::to_string(minor));
  // lower is read before the remove branch deletes this device and its extension with it.
  PDEVICE_OBJECT lower = ext->lower;
  // On remove, UPPER deletes its link, detaches and deletes its device, then still passes the IRP
  // down to LOWER.
  if (minor == IRP_MN_REMOVE_DEVICE) {
    UNICODE_STRING link = unicode(u"\\DosDevices\\UPPER");
    IoDeleteSymbolicLink(&link);
    IoDetachDevice(lower);
    IoDeleteDevice(device);
  }
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(lower, irp);
}

NTSTATUS upper_power(PDEVICE_OBJECT device, PIRP irp) {
  auto* ext = static_cast<UpperExtension*>(device->DeviceExtension);
  state().trace.push_back("upper:power " + std::to_string(IoGetCurrentIrpStackLocation(irp)->MinorFunction));
  IoSkipCurrentIrpStackLocation(irp);
  // Power IRPs are passed on with PoCallDriver rather than IoCallDriver.
  return PoCallDriver(ext->lower, irp);
}

NTSTATUS upper_add(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  UNICODE_STRING name = unicode(u"\\Device\\Upper");
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status = IoCreateDevice(driver, sizeof(UpperExtension), &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  auto* ext = static_cast<UpperExtension*>(device->DeviceExtension);
  ext->self = device;
  // IoAttachDeviceToDeviceStack returns the device now directly beneath UPPER's, and requests are
  // sent to that one.
  ext->lower = IoAttachDeviceToDeviceStack(device, pdo);
  // Clearing DO_DEVICE_INITIALIZING lets requests reach the new device.
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  UNICODE_STRING link = unicode(u"\\DosDevices\\UPPER");
  // The link's creation status becomes AddDevice's result.
  return IoCreateSymbolicLink(&link, &name);
}

}  // namespace

State& state() {
  // There is one State for the whole process; KernelTest resets it at the start of each test.
  static State s;
  return s;
}

NTSTATUS lower_entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->MajorFunction[IRP_MJ_CREATE] = &succeed;
  driver->MajorFunction[IRP_MJ_CLOSE] = &succeed;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = &lower_io;
  driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = &lower_io;
  driver->MajorFunction[IRP_MJ_PNP] = &lower_pnp;
  driver->MajorFunction[IRP_MJ_POWER] = &lower_power;
  driver->DriverUnload = &lower_unload;
  UNICODE_STRING name = unicode(u"\\Device\\LowerPdo");
  PDEVICE_OBJECT pdo = nullptr;
  NTSTATUS status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &pdo);
  // The flag is cleared only on success; otherwise pdo may still be null.
  if (NT_SUCCESS(status)) pdo->Flags &= ~DO_DEVICE_INITIALIZING;
  return status;
}

NTSTATUS upper_entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->MajorFunction[IRP_MJ_CREATE] = &succeed;
  driver->MajorFunction[IRP_MJ_CLOSE] = &succeed;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = &upper_io;
  driver->MajorFunction[IRP_MJ_PNP] = &upper_pnp;
  driver->MajorFunction[IRP_MJ_POWER] = &upper_power;
  // No DriverUnload is set: UPPER's device is deleted in its own remove handler.
  driver->DriverExtension->AddDevice = &upper_add;
  return STATUS_SUCCESS;
}

}  // namespace testdrv
