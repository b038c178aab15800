// The print spooler: a program of the machine that loads the registered port monitors, lists
// their ports and moves print jobs to them on threads of its own.
//
// Programs reach it through AddMonitorA, EnumPortsA and DeletePortA (winspool.h); the machine
// owns it and starts it at boot, after the drivers.  Every monitor entry runs as the spooler's
// program, whichever thread asked for it, so that a monitor's handles, blocks and critical
// sections are the spooler's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/time.h"
#include "platform/spooler/winspool.h"
#include "platform/win32/program.h"

namespace kernel {
class Kernel;
}

namespace spooler {

inline constexpr const char* kProgramName = "SPOOL32.EXE";
// Below HKEY_LOCAL_MACHINE, as a monitor is given its root.
inline constexpr const char* kMonitorsKey = "System\\CurrentControlSet\\Control\\Print\\Monitors";
inline constexpr const char* kPortsKey = "System\\CurrentControlSet\\Control\\Print\\Ports";
// The value of a monitor's key that names its library.
inline constexpr const char* kDriverValue = "Driver";
// WritePort is given at most this many bytes at a time unless a job asks otherwise.
inline constexpr std::size_t kDefaultChunk = 4096;

enum class JobState { Queued, Printing, Done, Error, Cancelled };
// "queued", "printing", "done", "error", "cancelled".
std::string_view state_name(JobState state);

struct JobStatus {
  unsigned id = 0;
  std::string port;
  JobState state = JobState::Queued;
  std::size_t size = 0;     // bytes of the document
  std::size_t written = 0;  // bytes the monitor took so far
  DWORD error = 0;          // why the job stopped (Error), else 0
};

// What a monitor entry called on request gave back.
struct PortReply {
  bool ok = false;
  DWORD error = 0;                 // GetLastError after a failure
  DWORD count = 0;                 // bytes read, or returned by GetPrinterDataFromPort
  std::vector<std::uint8_t> data;  // the first `count` bytes of the buffer (as far as it holds)
};

class Spooler {
 public:
  explicit Spooler(win32::SystemServices services);
  // Stops the spooler unless stop() did.
  ~Spooler();
  Spooler(const Spooler&) = delete;
  Spooler& operator=(const Spooler&) = delete;

  // On a simulated thread, once: from now on the machine's spooler; loads every monitor registered
  // under kMonitorsKey (one that cannot load is left out, with a line in the debug log).
  void start();
  // On a simulated thread: queued jobs are cancelled, a job that is printing ends after its
  // current write, the monitors are unloaded and the program ends.  Further calls do nothing.
  void stop();
  bool running() const;

  // The running spooler of the machine this kernel belongs to, or null.
  static Spooler* of(const kernel::Kernel* kernel);

  win32::Program& program();
  // The loaded monitors' names, in load order.
  std::vector<std::string> monitors() const;

  // ---- what the spooler's calls do, run as its program (winspool.h) ----------------------------
  BOOL add_monitor(DWORD level, LPBYTE info);
  BOOL enum_ports(DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed, LPDWORD returned);
  BOOL delete_port(LPSTR port_name);

  // ---- print jobs ----------------------------------------------------------------------------
  // Queues the document for the port; jobs of one port print one after the other, in order, jobs
  // of different ports at the same time.  Returns the job's number (1, 2, ...).
  unsigned submit(std::string port, std::vector<std::uint8_t> document, std::size_t chunk = kDefaultChunk);
  std::optional<JobStatus> job(unsigned id) const;
  // From a simulated thread: waits until the job is done, cancelled, or in error with no retry or
  // cancel on its way, or until `limit` of virtual time has passed; nullopt for no such job.
  std::optional<JobStatus> wait(unsigned id, sim::VTime limit);
  // A job in error prints again (from where it stopped) at once; false for one not in error.
  bool retry(unsigned id);
  // A queued job is cancelled at once; one in error or printing once its thread has ended the
  // document (after the write under way).  False for a job that has ended.
  bool cancel(unsigned id);

  // ---- monitor entries on request (from a simulated thread) ----------------------------------
  // The port's ReadPort / GetPrinterDataFromPort: through the document of the job printing on the
  // port, or, when none is, through a document started for the call alone.
  PortReply read_port(std::string_view port, DWORD size);
  PortReply printer_data(std::string_view port, DWORD control, std::vector<std::uint8_t> input, DWORD output_size);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace spooler
