// Files that user-mode programs open on devices, and the requests they make on them: the I/O
// manager's side of CreateFile, ReadFile, WriteFile, DeviceIoControl and CloseHandle.
#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/kernel/kernel_impl.h"

namespace kernel {
namespace {

// may_fail is false, so the verifier injects no failure here; the next stack location is the one
// the top device's dispatch routine sees, and it carries the file.
PIRP build(Kernel::Impl& k, FILE_OBJECT& file, UCHAR major) {
  PIRP irp = k.allocate_irp(file.DeviceObject->StackSize, false);
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->RequestorMode = UserMode;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = major;
  next->FileObject = &file;
  return irp;
}

// The caller's buffer of a read or write, as the device's I/O method wants it: an MDL over it
// (direct I/O), a system buffer in its place (buffered I/O), or the buffer itself.  Zero bytes
// need none of them.
void attach_transfer_buffer(Kernel::Impl& k, PIRP irp, IrpRecord& record, const UserRequest& request) {
  // Reads and writes share this parameter layout, so Parameters.Read also serves a write.
  const bool reading = request.major == IRP_MJ_READ;
  void* buffer = reading ? request.output : const_cast<void*>(request.input);
  const ULONG length = reading ? request.output_length : request.input_length;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->Parameters.Read.Length = length;
  next->Parameters.Read.ByteOffset.QuadPart = request.offset;
  if (length == 0) return;
  PDEVICE_OBJECT top = next->FileObject->DeviceObject;
  if ((top->Flags & DO_DIRECT_IO) != 0) {
    record.mdl = std::make_unique<MDL>(MDL{nullptr, buffer, length});
    irp->MdlAddress = record.mdl.get();
  } else if ((top->Flags & DO_BUFFERED_IO) != 0) {
    // A read leaves the system buffer unfilled and records where its output is copied back at
    // completion; a write copies the caller's data in now.
    irp->AssociatedIrp.SystemBuffer = k.pool_allocate(NonPagedPool, length, kIrpTag, false);
    record.owns_system_buffer = true;
    if (reading) {
      record.user_output = buffer;
      record.output_length = length;
    } else {
      std::memcpy(irp->AssociatedIrp.SystemBuffer, buffer, length);
    }
  } else {
    irp->UserBuffer = buffer;
  }
}

}  // namespace

NTSTATUS Kernel::open_file(std::string_view name, FILE_OBJECT& file) {
  Impl& k = *impl_;
  std::string target(name);
  // One level of symbolic link is followed; the name is then looked up as a device.
  if (auto linked = symbolic_link_target(target)) target = *linked;
  PDEVICE_OBJECT device = find_device(target);
  if (device == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
  PDEVICE_OBJECT top = k.top_of_stack(device);
  // The reference is taken before the create; on failure it is dropped and DeviceObject is nulled,
  // so close_file then does nothing.
  ObReferenceObject(top);
  file = FILE_OBJECT{top, nullptr};
  const NTSTATUS status = k.send_and_wait(top, build(k, file, IRP_MJ_CREATE)).Status;
  if (!NT_SUCCESS(status)) {
    ObDereferenceObject(top);
    file.DeviceObject = nullptr;
  }
  return status;
}

void Kernel::close_file(FILE_OBJECT& file) {
  Impl& k = *impl_;
  PDEVICE_OBJECT top = file.DeviceObject;
  if (top == nullptr) return;
  // Cleanup precedes close, and the device reference goes only after both have completed.
  k.send_and_wait(top, build(k, file, IRP_MJ_CLEANUP));
  k.send_and_wait(top, build(k, file, IRP_MJ_CLOSE));
  ObDereferenceObject(top);
}

NTSTATUS Kernel::send_user_request(FILE_OBJECT& file, const UserRequest& request, UserCompletion done, PIRP* sent) {
  Impl& k = *impl_;
  PIRP irp = build(k, file, request.major);
  IrpRecord& record = k.irps[irp];
  // threaded makes the I/O manager free the IRP at completion, after user_done is told the
  // outcome.
  record.threaded = true;
  record.user_done = std::move(done);
  if (request.major == IRP_MJ_DEVICE_CONTROL) {
    k.attach_control_buffers(irp, record, request.code, const_cast<void*>(request.input), request.input_length,
                             request.output, request.output_length, false);
  } else {
    attach_transfer_buffer(k, irp, record, request);
  }
  if (sent != nullptr) *sent = irp;
  // The dispatch status is returned; the request may already have completed, so *sent is valid
  // only while it is outstanding.
  return IofCallDriver(file.DeviceObject, irp);
}

IoResult Kernel::device_io_control(std::string_view device_name, ULONG code, std::span<const std::uint8_t> input,
                                   ULONG output_length) {
  IoResult result;
  FILE_OBJECT file{};
  result.status = open_file(device_name, file);
  if (!NT_SUCCESS(result.status)) return result;
  std::vector<std::uint8_t> output(output_length);
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK answer{};
  UserRequest request;
  request.code = code;
  request.input = input.data();
  request.input_length = static_cast<ULONG>(input.size());
  request.output = output.data();
  request.output_length = output_length;
  // The callback captures locals by reference, which is sound only because the wait below blocks
  // until it has run.
  send_user_request(file, request, [&](const IO_STATUS_BLOCK& status) {
    answer = status;
    KeSetEvent(&done, IO_NO_INCREMENT, FALSE);
  }, nullptr);
  impl_->wait_for_event(&done, std::nullopt);
  result.status = answer.Status;
  result.information = answer.Information;
  // With Information 100 and output_length 64, 64 bytes are kept while information still reports
  // 100; a failure returns no output bytes.
  if (NT_SUCCESS(result.status)) output.resize(std::min<std::size_t>(answer.Information, output_length));
  else output.clear();
  result.output = std::move(output);
  // The file is closed only after the request has completed.
  close_file(file);
  return result;
}

}  // namespace kernel
