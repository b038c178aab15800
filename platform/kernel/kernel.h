// The kernel of the simulated PC as the machine (not the drivers) sees it: loading drivers, the
// PnP manager, the object namespace, user-side I/O on device objects, the debug log and the
// verifier.  Drivers see only wdm.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/debug_log.h"
#include "platform/kernel/in_use.h"
#include "platform/kernel/pnp.h"
#include "platform/kernel/verifier.h"
#include "platform/kernel/wdm.h"
#include "platform/sim/scheduler.h"

namespace kernel {

struct PoolStats {
  std::size_t blocks = 0;
  std::size_t bytes = 0;
  std::uint64_t allocations = 0;  // allocations attempted since the kernel started
};

// Result of a device I/O-control request made from a caller's thread.
struct IoResult {
  NTSTATUS status = STATUS_SUCCESS;
  ULONG_PTR information = 0;
  std::vector<std::uint8_t> output;  // the first `information` bytes of the output buffer
};

// A request a program makes on a file it opened on a device (ReadFile, WriteFile, DeviceIoControl).
struct UserRequest {
  UCHAR major = IRP_MJ_DEVICE_CONTROL;  // IRP_MJ_READ, IRP_MJ_WRITE or IRP_MJ_DEVICE_CONTROL
  ULONG code = 0;                       // the I/O-control code
  const void* input = nullptr;          // a write's data, an I/O control's input
  ULONG input_length = 0;
  void* output = nullptr;  // a read's buffer, an I/O control's output
  ULONG output_length = 0;
  LONGLONG offset = 0;  // a read's or write's byte offset
};
// Told the final status and information of a program's request once it has completed.
using UserCompletion = std::function<void(const IO_STATUS_BLOCK&)>;

class Kernel {
 public:
  explicit Kernel(sim::Scheduler& scheduler);
  // Unloads every driver still loaded (with its pool-leak check) and stops the system threads.
  ~Kernel();
  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;

  static Kernel& current();
  static bool exists();

  sim::Scheduler& scheduler();
  DebugLog& log();
  Verifier& verifier();
  PnpManager& pnp();

  // ---- drivers -------------------------------------------------------------------------------
  // Creates the driver object "\Driver\NAME" and calls its entry point in the calling thread
  // (a simulated passive-level thread).  Returns null when the entry point fails.
  PDRIVER_OBJECT load_driver(std::string_view name, PDRIVER_INITIALIZE entry);
  // Calls the driver's unload routine, then reports every pool block the driver still owns to the
  // verifier as a leak, by tag ("pool leak at unload of KRLUSB: tag 'Wdm ' 2 blocks 144 bytes").
  void unload_driver(PDRIVER_OBJECT driver);
  PDRIVER_OBJECT find_driver(std::string_view name) const;
  // Runs `fn` with `driver` as the owner of the pool blocks it allocates (for calls that enter a
  // driver other than through the I/O manager, such as its exported routines).
  void call_into(PDRIVER_OBJECT driver, const std::function<void()>& fn);

  // ---- object namespace ----------------------------------------------------------------------
  PDEVICE_OBJECT find_device(std::string_view name) const;  // "\Device\COMPORT001"
  std::string device_name(PDEVICE_OBJECT device) const;     // empty for unnamed objects
  std::vector<std::string> device_names() const;            // sorted
  std::optional<std::string> symbolic_link_target(std::string_view link) const;

  // ---- pool ----------------------------------------------------------------------------------
  PoolStats pool_stats() const;
  PoolStats pool_stats(ULONG tag) const;

  // ---- files that programs open on devices (the I/O manager's side of CreateFile & co.) -------
  // Run on a simulated passive-level thread.
  // Opens `file` on the device `name` names (a device name, or a symbolic link to one): the top
  // of its stack gets IRP_MJ_CREATE, whose status is returned; on success the file holds a
  // reference to that device until close_file.
  NTSTATUS open_file(std::string_view name, FILE_OBJECT& file);
  // IRP_MJ_CLEANUP, then IRP_MJ_CLOSE (whatever requests are still outstanding), then the
  // device's reference goes.
  void close_file(FILE_OBJECT& file);
  // Sends a request on an open file and returns what the driver's dispatch routine returned;
  // `done` runs once the request has completed, possibly before this returns.  `irp` (may be
  // null) receives the request, for IoCancelIrp while it is outstanding.  A read's or write's
  // buffer goes as an MDL over it on a direct-I/O device (none for zero bytes), as a system
  // buffer on a buffered one, as itself otherwise; an I/O control's as its method wants.  The
  // output copied back is at most the caller's length; the information is reported in full.
  NTSTATUS send_user_request(FILE_OBJECT& file, const UserRequest& request, UserCompletion done, PIRP* irp);
  // One I/O control on the named device from a caller's thread: open_file, the request (waited
  // for), close_file.
  IoResult device_io_control(std::string_view device_name, ULONG code, std::span<const std::uint8_t> input,
                             ULONG output_length);

  // ---- system power (call from a simulated thread) ---------------------------------------------
  // A system sleep: every PnP stack, oldest first, is asked IRP_MN_QUERY_POWER for S3, and the
  // first refusal ends the sleep with its status before anything is set; then every stack gets
  // IRP_MN_SET_POWER for S3.  Returns the first failure, or STATUS_SUCCESS.
  NTSTATUS sleep_system();
  // The wake: IRP_MN_SET_POWER for the working state to every stack (their drivers bring the
  // devices back to D0 with PoRequestPowerIrp).  Returns the first failure, or STATUS_SUCCESS.
  NTSTATUS wake_system();

  struct Impl;  // the kernel's own state (platform/kernel/kernel_impl.h)

 private:
  std::unique_ptr<Impl> impl_;
  friend struct KernelAccess;
};

}  // namespace kernel
