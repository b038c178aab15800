#include "platform/win32/device_file.h"

#include <algorithm>
#include <utility>

#include "platform/win32/error_table.h"
#include "platform/win32/last_error.h"
#include "platform/win32/program.h"

namespace win32 {
namespace {

// An error status, as opposed to success, information and warning ones.
bool is_error(NTSTATUS status) { return (static_cast<ULONG>(status) >> 30) == 3; }

}  // namespace

// One request from the call that starts it to its completion.  The completion may come before
// the driver's dispatch routine has returned: what it brings is then held until the call has
// seen what the dispatch routine returned.
struct DeviceFile::Call {
  std::shared_ptr<DeviceFile> file;
  LPOVERLAPPED overlapped;
  std::shared_ptr<EventObject> event;
  PIRP irp = nullptr;  // while outstanding
  bool dispatching = true;
  bool completed = false;
  IO_STATUS_BLOCK result{};
  KEVENT done{};

  // What a completed request leaves for its caller.
  void deliver() {
    if (overlapped != nullptr) {
      overlapped->Internal = static_cast<ULONG_PTR>(static_cast<ULONG>(result.Status));
      overlapped->InternalHigh = result.Information;
    }
    if (event != nullptr) event->set();
    KeSetEvent(&file->signalled_, IO_NO_INCREMENT, FALSE);
  }
};

std::shared_ptr<DeviceFile> DeviceFile::open(kernel::Kernel& kernel, std::string_view link, bool overlapped,
                                             NTSTATUS& status) {
  auto file = std::make_shared<DeviceFile>(kernel, overlapped);
  status = kernel.open_file(link, file->file_);
  if (!NT_SUCCESS(status)) return nullptr;
  file->open_ = true;
  return file;
}

DeviceFile::DeviceFile(kernel::Kernel& kernel, bool overlapped) : kernel_(kernel), overlapped_(overlapped) {
  KeInitializeEvent(&signalled_, NotificationEvent, FALSE);
}

// The last request outstanding after the handle was closed has completed.
DeviceFile::~DeviceFile() = default;

void DeviceFile::close() {
  if (!std::exchange(open_, false)) return;
  kernel_.close_file(file_);
}

BOOL DeviceFile::transfer(const kernel::UserRequest& request, LPDWORD bytes, LPOVERLAPPED overlapped,
                          std::shared_ptr<EventObject> event) {
  if (bytes != nullptr) *bytes = 0;
  const bool asynchronous = overlapped_ && overlapped != nullptr;
  auto call = std::make_shared<Call>();
  call->file = shared_from_this();
  call->overlapped = overlapped;
  call->event = std::move(event);
  KeInitializeEvent(&call->done, NotificationEvent, FALSE);
  if (overlapped != nullptr) {
    overlapped->Internal = static_cast<ULONG_PTR>(STATUS_PENDING);
  }
  if (call->event != nullptr) call->event->reset();
  KeResetEvent(&signalled_);

  PIRP irp = nullptr;
  const NTSTATUS returned = kernel_.send_user_request(
      file_, request,
      [call](const IO_STATUS_BLOCK& result) {
        call->completed = true;
        call->result = result;
        if (call->irp != nullptr)
          std::erase_if(call->file->outstanding_, [&](const Outstanding& o) { return o.irp == call->irp; });
        if (!call->dispatching) call->deliver();
        KeSetEvent(&call->done, IO_NO_INCREMENT, FALSE);
      },
      &irp);
  call->dispatching = false;
  if (!call->completed) {
    call->irp = irp;
    outstanding_.push_back({irp, Program::current_thread_id()});
  } else if (returned != STATUS_PENDING && is_error(call->result.Status)) {
    // Refused at once: the caller learns it from the return value alone.
    Program::current().set_last_status(call->result.Status);
    SetLastError(error_of_status(call->result.Status));
    return FALSE;
  } else {
    call->deliver();
  }
  if (asynchronous && (returned == STATUS_PENDING || !call->completed)) {
    Program::current().set_last_status(STATUS_PENDING);
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  KeWaitForSingleObject(&call->done, UserRequest, UserMode, FALSE, nullptr);
  Program::current().set_last_status(call->result.Status);
  if (bytes != nullptr) *bytes = static_cast<DWORD>(call->result.Information);
  if (NT_SUCCESS(call->result.Status)) return TRUE;
  SetLastError(error_of_status(call->result.Status));
  return FALSE;
}

void DeviceFile::cancel_own() {
  const DWORD self = Program::current_thread_id();
  std::vector<PIRP> mine;
  for (const Outstanding& o : outstanding_) {
    if (o.thread == self) mine.push_back(o.irp);
  }
  for (PIRP irp : mine) {
    // A cancel routine may complete other requests too: only those still outstanding are cancelled.
    if (std::any_of(outstanding_.begin(), outstanding_.end(), [&](const Outstanding& o) { return o.irp == irp; }))
      IoCancelIrp(irp);
  }
}

}  // namespace win32
