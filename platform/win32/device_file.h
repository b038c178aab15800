// A handle on a kernel device: one file object, the requests outstanding on it, and the event
// the handle itself is waited on with (set whenever one of its requests completes).
#pragma once

#include <memory>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/sim/scheduler.h"
#include "platform/win32/event_object.h"
#include "platform/win32/handle_table.h"

namespace win32 {

class DeviceFile final : public HandleObject, public std::enable_shared_from_this<DeviceFile> {
 public:
  // IRP_MJ_CREATE through the kernel; null with `status` when the device is missing or refuses.
  static std::shared_ptr<DeviceFile> open(kernel::Kernel& kernel, std::string_view link, bool overlapped,
                                          NTSTATUS& status);
  DeviceFile(kernel::Kernel& kernel, bool overlapped);
  ~DeviceFile() override;

  std::string_view kind() const override { return "device handle"; }
  // IRP_MJ_CLEANUP then IRP_MJ_CLOSE, even while requests are outstanding (they complete later,
  // into what their callers gave them).
  void close() override;
  PKEVENT waitable() override { return &signalled_; }

  // ReadFile, WriteFile and DeviceIoControl on this handle (see device_io.h).
  BOOL transfer(const kernel::UserRequest& request, LPDWORD bytes, LPOVERLAPPED overlapped,
                std::shared_ptr<EventObject> event);
  // CancelIo: the requests the calling thread started.
  void cancel_own();

 private:
  struct Outstanding {
    PIRP irp;
    DWORD thread;  // the Win32 thread that started it
  };
  struct Call;

  kernel::Kernel& kernel_;
  FILE_OBJECT file_{};
  bool open_ = false;
  bool overlapped_;
  KEVENT signalled_{};
  std::vector<Outstanding> outstanding_;
};

}  // namespace win32
