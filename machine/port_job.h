// A print job sent through a printer port's device the way the port monitor sends one: a program
// opens "\\.\KRLLPT1" for overlapped I/O and writes the job in chunks, each an overlapped
// WriteFile whose event it waits for in slices.  Whenever a slice passes with the write still
// under way, it reads the port's status register (I/O control 0x221C04, register 1) to learn why
// the printer does not take the bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/sim/scheduler.h"
#include "platform/win32/win32_types.h"

namespace win32 {
class Program;
}

namespace machine {

class Machine;

inline constexpr ULONG kIoctlGet1284Register = 0x221C04;

// A wait slice that ran out with a write under way, and what the port's lines said then.
struct PortStall {
  std::uint64_t written = 0;  // bytes of the job that had gone out before the stalled write
  sim::VTime at = 0;
  bool lines_read = false;    // the register read-out returned data
  std::uint8_t status = 0;    // status register: Busy low, nAck, PError, Select, nFault (bits 7..3)
  std::uint8_t ecr = 0;       // extended control register: the port's mode in bits 7..5
};

// An I/O control the program sends before the job (a mode to set, say).
struct PortControl {
  ULONG code = 0;
  std::vector<std::uint8_t> input;
};

struct PortJobOptions {
  std::string device = "KRLLPT1";
  std::vector<PortControl> first;  // sent in order once the port is open; a failure ends the job
  std::size_t chunk = 4096;
  DWORD wait_slice_ms = 3000;
};

struct PortJobResult {
  DWORD open_error = ERROR_SUCCESS;  // CreateFileA's error, or 0 when the port opened
  std::uint64_t written = 0;         // bytes the driver reported written
  // The last write's completion status (or the failed control's): success when the whole job
  // went out.
  NTSTATUS status = STATUS_SUCCESS;
  sim::VTime started = 0;
  sim::VTime ended = 0;
};

// The job's program, started at construction on its own simulated thread of the machine; the
// caller drives the machine (Scheduler::run_while_not on finished(), written(), stalls()).
class PortJob {
 public:
  PortJob(Machine& machine, std::vector<std::uint8_t> data, PortJobOptions options = {});
  // Ends the program: its handles still open are closed.
  ~PortJob();
  PortJob(const PortJob&) = delete;
  PortJob& operator=(const PortJob&) = delete;

  bool finished() const;
  std::uint64_t written() const { return result_.written; }
  const std::vector<PortStall>& stalls() const { return stalls_; }
  // Complete once finished().
  const PortJobResult& result() const { return result_; }

 private:
  void run();
  bool write_chunk(HANDLE port, HANDLE event, std::span<const std::uint8_t> chunk);
  void record_stall(HANDLE port);

  Machine& machine_;
  std::vector<std::uint8_t> data_;
  PortJobOptions options_;
  std::unique_ptr<win32::Program> program_;
  sim::ThreadId thread_ = sim::kNoThread;
  PortJobResult result_;
  std::vector<PortStall> stalls_;
};

}  // namespace machine
