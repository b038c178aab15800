// IRPs: allocation, passing down, completion with its routines, cancellation.
#include <algorithm>
#include <cstring>

#include "platform/kernel/kernel_impl.h"

namespace kernel {
namespace {

// The stack locations follow the IRP in the same block, as IoSizeOfIrp sizes it.
PIO_STACK_LOCATION locations(PIRP irp) { return reinterpret_cast<PIO_STACK_LOCATION>(irp + 1); }

// Zeroes the whole packet and puts CurrentLocation one past the last location. With stack_size 3,
// CurrentLocation is 4 and the pointer is locations+3. The first IoSetNextIrpStackLocation then
// lands on location 3, the last in the array.
void reset(PIRP irp, USHORT size, CCHAR stack_size) {
  std::memset(static_cast<void*>(irp), 0, size);
  irp->Type = kIrpType;
  irp->Size = size;
  irp->StackCount = stack_size;
  irp->CurrentLocation = static_cast<CCHAR>(stack_size + 1);
  irp->Tail.Overlay.CurrentStackLocation = locations(irp) + stack_size;
}

// Returns null for an address that was never allocated here or was already freed.
IrpRecord* record_of(Kernel::Impl& k, const IRP* irp) {
  auto it = k.irps.find(irp);
  return it == k.irps.end() ? nullptr : &it->second;
}

bool should_invoke(const IO_STACK_LOCATION& location, const IRP& irp) {
  if (location.CompletionRoutine == nullptr) return false;
  const NTSTATUS status = irp.IoStatus.Status;
  // Cancel is tested on its own, so a cancelled IRP failing with an error runs the routine if
  // either the error flag or the cancel flag is set.
  return (NT_SUCCESS(status) && (location.Control & SL_INVOKE_ON_SUCCESS)) ||
         (!NT_SUCCESS(status) && (location.Control & SL_INVOKE_ON_ERROR)) ||
         (irp.Cancel && (location.Control & SL_INVOKE_ON_CANCEL));
}

// The end of a threaded request: the caller's status block, output and event, then the IRP goes.
void finish_threaded(Kernel::Impl& k, PIRP irp, IrpRecord& record) {
  // Output is copied back only on success, and only Information bytes capped at the caller's
  // length. For example, Information 100 with a 64-byte output copies 64.
  if (record.user_output != nullptr && NT_SUCCESS(irp->IoStatus.Status)) {
    std::size_t n = std::min<std::size_t>(irp->IoStatus.Information, record.output_length);
    std::memcpy(record.user_output, irp->AssociatedIrp.SystemBuffer, n);
  }
  if (irp->UserIosb != nullptr) *irp->UserIosb = irp->IoStatus;
  // Event, status and callback are copied out first, because free_irp destroys the IRP and its
  // record.
  PKEVENT event = irp->UserEvent;
  const IO_STATUS_BLOCK status = irp->IoStatus;
  UserCompletion done = std::move(record.user_done);
  k.free_irp(irp);
  // The waiter is woken and the callback run only after the IRP is freed, so neither sees it still
  // allocated.
  if (event != nullptr) KeSetEvent(event, IO_NO_INCREMENT, FALSE);
  if (done) done(status);
}

NTSTATUS signal_completion(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  // Stops IofCompleteRequest here, leaving the IRP allocated for send_and_wait to read and free.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

PIRP Kernel::Impl::allocate_irp(CCHAR stack_size, bool may_fail) {
  const USHORT size = IoSizeOfIrp(stack_size);
  auto* irp = static_cast<PIRP>(pool_allocate(NonPagedPool, size, kIrpTag, may_fail));
  if (irp == nullptr) return nullptr;
  reset(irp, size, stack_size);
  IrpRecord& record = irps[irp];
  // Clears whatever the map entry held, whether it was just created or left under the same
  // address.
  record = IrpRecord{};
  record.owner = current_owner();
  return irp;
}

// With a location, drops only the device references taken at that stack index; with nullopt, it
// drops them all. Each drop lowers the device's irp_refs and may free a deleted device.
void Kernel::Impl::release_irp_refs(IrpRecord& record, std::optional<int> location) {
  auto& refs = record.refs;
  for (auto it = refs.begin(); it != refs.end();) {
    if (location && it->first != *location) {
      ++it;
      continue;
    }
    PDEVICE_OBJECT d = it->second;
    it = refs.erase(it);
    if (DeviceRecord* r = device(d)) {
      --r->irp_refs;
      release_device_if_unused(*r);
    }
  }
}

// Device references go before the memory. The system buffer is freed only if
// attach_control_buffers allocated it. An address with no record is still returned to the pool.
void Kernel::Impl::free_irp(PIRP irp) {
  auto it = irps.find(irp);
  if (it != irps.end()) {
    release_irp_refs(it->second, std::nullopt);
    if (it->second.owns_system_buffer && irp->AssociatedIrp.SystemBuffer != nullptr)
      pool_free(irp->AssociatedIrp.SystemBuffer);
    irps.erase(it);
  }
  pool_free(irp);
}

bool Kernel::Impl::attach_control_buffers(PIRP irp, IrpRecord& record, ULONG code, PVOID input, ULONG input_length,
                                          PVOID output, ULONG output_length, bool may_fail) {
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->Parameters.DeviceIoControl.IoControlCode = code;
  next->Parameters.DeviceIoControl.InputBufferLength = input_length;
  next->Parameters.DeviceIoControl.OutputBufferLength = output_length;

  // The transfer method is the code's low two bits.
  const ULONG method = code & 3;
  if (method == METHOD_NEITHER) {
    next->Parameters.DeviceIoControl.Type3InputBuffer = input;
    irp->UserBuffer = output;
    return true;
  }
  // Buffered requests share one buffer for input and output, sized to the larger: input 16 and
  // output 64 gives 64 bytes. The other methods buffer the input only.
  const ULONG system_length = method == METHOD_BUFFERED ? std::max(input_length, output_length) : input_length;
  if (system_length != 0) {
    void* buffer = pool_allocate(NonPagedPool, system_length, kIrpTag, may_fail);
    // The only failure: pool allocation, which may_fail lets fail.
    if (buffer == nullptr) return false;
    if (input != nullptr && input_length != 0) std::memcpy(buffer, input, input_length);
    irp->AssociatedIrp.SystemBuffer = buffer;
    record.owns_system_buffer = true;
  }
  if (method == METHOD_BUFFERED) {
    if (output != nullptr && output_length != 0) {
      record.user_output = output;
      record.output_length = output_length;
    }
  } else if (output != nullptr && output_length != 0) {
    // Direct methods describe the caller's output through an MDL owned by the record, not a copy.
    record.mdl = std::make_unique<MDL>(MDL{nullptr, output, output_length});
    irp->MdlAddress = record.mdl.get();
  }
  return true;
}

IO_STATUS_BLOCK Kernel::Impl::send_and_wait(PDEVICE_OBJECT device, PIRP irp) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  // Runs on success, error and cancel, and halts completion, so the IRP is still allocated when
  // the wait ends. The IRP needs a free next location for this routine.
  IoSetCompletionRoutine(irp, &signal_completion, &done, TRUE, TRUE, TRUE);
  IofCallDriver(device, irp);
  // Waits with no timeout.
  wait_for_event(&done, std::nullopt);
  IO_STATUS_BLOCK status = irp->IoStatus;
  free_irp(irp);
  return status;
}

}  // namespace kernel

using kernel::kernel_state;

USHORT IoSizeOfIrp(CCHAR StackSize) {
  // Three locations, for example, give sizeof(IRP) + 3 * sizeof(IO_STACK_LOCATION).
  return static_cast<USHORT>(sizeof(IRP) + static_cast<std::size_t>(StackSize) * sizeof(IO_STACK_LOCATION));
}

PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN) {
  auto& k = kernel_state();
  k.scheduler.interrupt_window();
  // May fail, returning null.
  return k.allocate_irp(StackSize, true);
}

void IoInitializeIrp(PIRP Irp, USHORT PacketSize, CCHAR StackSize) {
  auto& k = kernel_state();
  // Device references from the packet's earlier use are dropped; the record itself stays.
  if (kernel::IrpRecord* record = kernel::record_of(k, Irp)) k.release_irp_refs(*record, std::nullopt);
  kernel::reset(Irp, PacketSize, StackSize);
}

void IoReuseIrp(PIRP Irp, NTSTATUS Status) {
  auto& k = kernel_state();
  kernel::IrpRecord* record = kernel::record_of(k, Irp);
  if (record != nullptr) {
    // An IRP a lower driver holds is left untouched, after a verifier report.
    if (record->in_flight) {
      k.verifier.report(kernel::Check::IrpFreedWhileOwned, "IoReuseIrp while a lower driver holds the IRP");
      return;
    }
    k.release_irp_refs(*record, std::nullopt);
  }
  kernel::reset(Irp, Irp->Size, Irp->StackCount);
  // Set after reset, which zeroes the status.
  Irp->IoStatus.Status = Status;
}

void IoFreeIrp(PIRP Irp) {
  auto& k = kernel_state();
  kernel::IrpRecord* record = kernel::record_of(k, Irp);
  if (record == nullptr) {
    k.verifier.report(kernel::Check::BadPoolFree, "IoFreeIrp of an address that is not an IRP");
    return;
  }
  // Freeing while a lower driver holds the IRP is refused; the IRP stays allocated.
  if (record->in_flight) {
    k.verifier.report(kernel::Check::IrpFreedWhileOwned, "IoFreeIrp while a lower driver holds the IRP");
    return;
  }
  k.free_irp(Irp);
}

PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject, PVOID InputBuffer,
                                   ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                                   BOOLEAN InternalDeviceIoControl, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock) {
  auto& k = kernel_state();
  if (!k.passive_only("IoBuildDeviceIoControlRequest")) return nullptr;
  PIRP irp = k.allocate_irp(DeviceObject->StackSize, true);
  if (irp == nullptr) return nullptr;
  kernel::IrpRecord& record = k.irps[irp];
  // Threaded IRPs are freed by IofCompleteRequest through finish_threaded; the caller learns the
  // result only through IoStatusBlock and Event.
  record.threaded = true;
  irp->UserIosb = IoStatusBlock;
  irp->UserEvent = Event;
  irp->RequestorMode = KernelMode;
  // Set on the next location, which IofCallDriver makes current.
  IoGetNextIrpStackLocation(irp)->MajorFunction =
      InternalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
  if (!k.attach_control_buffers(irp, record, IoControlCode, InputBuffer, InputBufferLength, OutputBuffer,
                                OutputBufferLength, true)) {
    k.free_irp(irp);
    return nullptr;
  }
  return irp;
}

NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  auto& k = kernel_state();
  k.scheduler.interrupt_window();
  // At 1 the last location is already in use, so advancing would leave the array.
  if (Irp->CurrentLocation <= 1) {
    k.verifier.report(kernel::Check::IrpNoStackLocation,
                      "IofCallDriver with no stack location left (StackCount " + std::to_string(Irp->StackCount) + ")");
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  IoSetNextIrpStackLocation(Irp);
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(Irp);
  location->DeviceObject = DeviceObject;
  kernel::DeviceRecord* device = k.device(DeviceObject);
  if (kernel::IrpRecord* record = kernel::record_of(k, Irp)) {
    record->in_flight = true;
    const int index = Irp->CurrentLocation;
    // Each stack index holds at most one device reference, so passing on at the same index
    // releases the earlier device's.
    k.release_irp_refs(*record, index);  // a skipped location is reused by the device below
    if (device != nullptr) {
      record->refs.emplace_back(index, DeviceObject);
      ++device->irp_refs;
    }
  }
  const UCHAR major = location->MajorFunction;
  // A major function beyond the table is treated as having no handler.
  PDRIVER_DISPATCH dispatch = major <= IRP_MJ_MAXIMUM_FUNCTION ? DeviceObject->DriverObject->MajorFunction[major]
                                                               : nullptr;
  if (dispatch == nullptr) {
    Irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    IofCompleteRequest(Irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  // Counted so the device's memory outlives a delete done inside its own dispatch routine, and so
  // IoDeleteDevice does not count this request as pending.
  if (device != nullptr) ++device->in_dispatch;
  NTSTATUS status;
  {
    kernel::OwnerScope owner(DeviceObject->DriverObject);
    status = dispatch(DeviceObject, Irp);
  }
  if ((device = k.device(DeviceObject)) != nullptr) {
    --device->in_dispatch;
    k.release_device_if_unused(*device);
  }
  return status;
}

void IofCompleteRequest(PIRP Irp, CCHAR) {
  auto& k = kernel_state();
  kernel::IrpRecord* record = kernel::record_of(k, Irp);
  // CurrentLocation past StackCount means completion already unwound the whole stack.
  if (record == nullptr || Irp->CurrentLocation > Irp->StackCount) {
    k.verifier.report(kernel::Check::IrpCompletedTwice,
                      record == nullptr ? "IofCompleteRequest of an IRP that is no longer allocated"
                                        : "IofCompleteRequest of an IRP that no driver holds");
    return;
  }
  // Cleared first, so a completion routine may free or reuse the IRP.
  record->in_flight = false;
  Irp->CancelRoutine = nullptr;
  // Unwinds one location per pass, from the completing driver up to the top.
  while (Irp->CurrentLocation <= Irp->StackCount) {
    PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(Irp);
    const int index = Irp->CurrentLocation;
    IoSkipCurrentIrpStackLocation(Irp);
    Irp->PendingReturned = (location->Control & SL_PENDING_RETURNED) != 0;
    k.release_irp_refs(*record, index);
    const bool at_top = Irp->CurrentLocation > Irp->StackCount;
    if (kernel::should_invoke(*location, *Irp)) {
      // The device whose location is now current is the one that passed the IRP down; at the top
      // there is none.
      PDEVICE_OBJECT upper = at_top ? nullptr : IoGetCurrentIrpStackLocation(Irp)->DeviceObject;
      PIO_COMPLETION_ROUTINE routine = location->CompletionRoutine;
      PVOID context = location->Context;
      // The location is cleared before its routine runs.
      std::memset(static_cast<void*>(location), 0, sizeof(*location));
      NTSTATUS status;
      {
        // The routine runs as its driver, or as the IRP's allocator at the top.
        kernel::OwnerScope owner(upper != nullptr ? upper->DriverObject : record->owner);
        status = routine(upper, Irp, context);
      }
      // The IRP now belongs to the routine's owner; nothing further happens here, not even
      // finish_threaded.
      if (status == STATUS_MORE_PROCESSING_REQUIRED) return;
      record = kernel::record_of(k, Irp);
      if (record == nullptr) return;  // freed by its routine without stopping the completion
    } else {
      std::memset(static_cast<void*>(location), 0, sizeof(*location));
      // With no routine to see PendingReturned, the pending mark is carried to the location above.
      if (Irp->PendingReturned && !at_top) IoMarkIrpPending(Irp);
    }
  }
  if (record->threaded) kernel::finish_threaded(k, Irp, *record);
}

BOOLEAN IoCancelIrp(PIRP Irp) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  Irp->Cancel = TRUE;
  // Taking the routine out under the lock means only one caller gets to run it. With none set,
  // FALSE is returned, but Cancel stays TRUE.
  PDRIVER_CANCEL routine = IoSetCancelRoutine(Irp, nullptr);
  if (routine == nullptr) {
    IoReleaseCancelSpinLock(irql);
    return FALSE;
  }
  Irp->CancelIrql = irql;
  PDEVICE_OBJECT device =
      Irp->CurrentLocation <= Irp->StackCount ? IoGetCurrentIrpStackLocation(Irp)->DeviceObject : nullptr;
  kernel::OwnerScope owner(device != nullptr ? device->DriverObject : kernel::current_owner());
  routine(device, Irp);  // releases the cancel spin lock
  return TRUE;
}

// The cancel spin lock is modelled only as raising IRQL to dispatch level.
void IoAcquireCancelSpinLock(KIRQL* Irql) { KeRaiseIrql(DISPATCH_LEVEL, Irql); }
void IoReleaseCancelSpinLock(KIRQL Irql) { KeLowerIrql(Irql); }
