/*
 * Implements a simulated kernel driver with one device, used by the device-handle tests. `entry`
 * resets the shared `State`, installs the dispatch routines and creates the device and its DOS
 * link. Each dispatch routine appends to `state().trace` and then either completes the request at
 * once, or parks it in `state().held` until `feed`, a cancel or a scheduled completion takes it. A
 * scheduled completion checks that the request is still held before completing it, so a request
 * cancelled in the meantime is never completed twice. Writes keep a copy of their bytes in
 * `state().writes`.
 */
#include "tests/win32/test_device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace devtest {
namespace {

// Set by `entry`, cleared by `unload`.
PDEVICE_OBJECT g_device = nullptr;

// Fills in the I/O status and completes the request; returning the status lets a dispatch routine
// finish in one line.
NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// Completes `irp` `delay` from now, unless it was cancelled by then.
void complete_later(PIRP irp, sim::VTime delay, ULONG_PTR information) {
  // Held first, so a cancel arriving before the timer can take the request away. The timer then
  // finds nothing to take and does nothing.
  state().held.hold(irp);
  sim::Scheduler& s = sim::Scheduler::current();
  s.at(s.now() + delay, [irp, information] {
    if (!state().held.take(irp)) return;
    complete(irp, STATUS_SUCCESS, information);
  });
}

NTSTATUS create(PDEVICE_OBJECT, PIRP irp) {
  state().trace.push_back("create");
  // Only one handle at a time: a second create fails while `open` is set. Only `close`, not
  // `cleanup`, clears the flag.
  if (state().open) return complete(irp, static_cast<NTSTATUS>(0xC0000022));  // access denied
  state().open = true;
  return complete(irp, STATUS_SUCCESS);
}

NTSTATUS cleanup(PDEVICE_OBJECT, PIRP irp) {
  state().trace.push_back("cleanup");
  return complete(irp, STATUS_SUCCESS);
}

NTSTATUS close(PDEVICE_OBJECT, PIRP irp) {
  state().trace.push_back("close");
  state().open = false;
  return complete(irp, STATUS_SUCCESS);
}

NTSTATUS read(PDEVICE_OBJECT, PIRP irp) {
  const ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length;
  state().trace.push_back("read " + std::to_string(length) + (irp->MdlAddress != nullptr ? " mdl" : ""));
  // A zero-length read completes at once, so every held read has at least one byte to fill.
  if (length == 0) return complete(irp, STATUS_SUCCESS);
  // The read stays pending until `feed` or a cancel takes it.
  return state().held.hold(irp);
}

NTSTATUS write(PDEVICE_OBJECT, PIRP irp) {
  const ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.Write.Length;
  state().trace.push_back("write " + std::to_string(length) + (irp->MdlAddress != nullptr ? " mdl" : ""));
  if (length == 0) return complete(irp, STATUS_SUCCESS);
  PMDL mdl = irp->MdlAddress;
  // With an MDL the bytes are read through its system mapping, otherwise through the user buffer.
  // The recorded pointer lets tests see which one was used.
  const auto* bytes = static_cast<const std::uint8_t*>(mdl != nullptr ? mdl->MappedSystemVa : irp->UserBuffer);
  // Bytes are copied during dispatch, so later changes to the caller's buffer do not alter the
  // record.
  state().writes.push_back({mdl != nullptr, bytes, std::vector<std::uint8_t>(bytes, bytes + length)});
  // Information reports every byte as written, e.g. 6 for a 6-byte write, 5 ms after dispatch.
  complete_later(irp, sim::milliseconds(5), length);
  return STATUS_PENDING;
}

NTSTATUS control(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  char text[32];
  std::snprintf(text, sizeof text, "ioctl 0x%x", static_cast<unsigned>(code));
  state().trace.push_back(text);
  switch (code) {
    case kEcho: {
      const ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
      auto* buffer = static_cast<std::uint8_t*>(irp->AssociatedIrp.SystemBuffer);
      // The input is reversed in place in the system buffer, which here holds both input and
      // output.
      std::reverse(buffer, buffer + in);
      // Information may say more than the output holds: the I/O manager copies no more than that.
      complete_later(irp, sim::milliseconds(1), in);
      return STATUS_PENDING;
    }
    case kHold:
      return state().held.hold(irp);
    case kRefuse:
      return complete(irp, STATUS_INVALID_PARAMETER);
    case kOwnStatus:
      return complete(irp, static_cast<NTSTATUS>(0xF0000001));
    case kPendingButDone:
      // The request is marked pending and completed with 3 bytes before the routine returns
      // STATUS_PENDING, so the caller sees a pending status for a request that is already
      // finished.
      IoMarkIrpPending(irp);
      complete(irp, STATUS_SUCCESS, 3);
      return STATUS_PENDING;
    default:
      return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
}

void unload(PDRIVER_OBJECT driver) {
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, u"\\DosDevices\\DEVTEST");
  IoDeleteSymbolicLink(&link);
  while (driver->DeviceObject != nullptr) IoDeleteDevice(driver->DeviceObject);
  g_device = nullptr;
}

}  // namespace

// A function-local static, so the shared state exists on first use; `entry` replaces it wholesale
// each time the driver loads.
State& state() {
  static State s;
  return s;
}

NTSTATUS entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  state() = State{};
  driver->MajorFunction[IRP_MJ_CREATE] = &create;
  driver->MajorFunction[IRP_MJ_CLEANUP] = &cleanup;
  driver->MajorFunction[IRP_MJ_CLOSE] = &close;
  driver->MajorFunction[IRP_MJ_READ] = &read;
  driver->MajorFunction[IRP_MJ_WRITE] = &write;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = &control;
  driver->DriverUnload = &unload;
  UNICODE_STRING name;
  UNICODE_STRING link;
  RtlInitUnicodeString(&name, u"\\Device\\DevTest");
  RtlInitUnicodeString(&link, u"\\DosDevices\\DEVTEST");
  NTSTATUS status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &g_device);
  if (!NT_SUCCESS(status)) return status;
  // Direct I/O makes reads and writes arrive with an MDL; `feed` relies on that mapping when it
  // fills a read.
  g_device->Flags |= DO_DIRECT_IO;
  // Clearing the initializing flag is the last step before the device accepts requests.
  g_device->Flags &= ~DO_DEVICE_INITIALIZING;
  return IoCreateSymbolicLink(&link, &name);
}

bool feed(const std::vector<std::uint8_t>& bytes) {
  const auto& held = state().held.irps;
  // Takes the first read found in the held list; held I/O controls are skipped.
  auto it = std::find_if(held.begin(), held.end(), [](PIRP irp) {
    return IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_READ;
  });
  if (it == held.end()) return false;
  PIRP irp = *it;
  state().held.take(irp);
  const ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length;
  // The copy is capped at the read's length: feeding 10 bytes to a 4-byte read copies 4 and
  // reports 4.
  const std::size_t n = std::min<std::size_t>(length, bytes.size());
  std::memcpy(irp->MdlAddress->MappedSystemVa, bytes.data(), n);
  complete(irp, STATUS_SUCCESS, n);
  return true;
}

}  // namespace devtest
