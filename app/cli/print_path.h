// A document printed on the machine the way a Windows program prints it: the package's port
// monitor installed when the spooler lacks it, a printer bridge with its printer plugged when the
// port has none, and a spooler job to the port, watched until the printer has every byte or the
// spooler holds the job in error.  Shared by "krlbay print", the CUPS backend, the demo and the
// benchmark; call everything here from a simulated thread of the machine (Machine::run).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "platform/sim/time.h"
#include "platform/spooler/spooler.h"

namespace app {

inline constexpr const char* kDefaultPrintPort = "KRLLPT1";
// The library the package's monitor lives in, as its registration names it.
inline constexpr const char* kMonitorLibrary = "KRLPTRMN.DLL";

// "KRLLPTn" with n from 1 to kMaxPrintPorts; nullopt for any other name.
inline constexpr unsigned kMaxPrintPorts = 8;
std::optional<unsigned> print_port_number(std::string_view port);

// What the package's setup did when the monitor had to be installed.
struct MonitorInstall {
  bool installed_now = false;
  DWORD result = 0;                // InstallPortMonitor's result (0: installed)
  std::vector<std::string> boxes;  // message boxes it showed, "TITLE: TEXT", each answered OK
};
// Runs the package's setup unless a monitor registered with the spooler lives in kMonitorLibrary.
// Throws machine::Refused when the setup leaves something open or cannot run.
MonitorInstall ensure_port_monitor(machine::Machine& m);

// The printer on the port's bridge.  Bridges are plugged until the port's device is there, their
// printers answering with `printer_id` as their IEEE 1284 device ID (the default ID when not
// given); the printer of a bridge that was there already is given the ID.  Throws
// machine::Refused for a port name that no bridge can have.
struct PortPrinter {
  devices::Printer* printer = nullptr;
  std::string bridge;        // its bridge's name
  bool plugged_now = false;  // plugged by this call
};
PortPrinter ensure_port_printer(machine::Machine& m, const std::string& port, const std::optional<std::string>& printer_id);

// EnumPortsA at level 2 as a program calls it: "NAME=DESCRIPTION" for each port of every monitor.
std::vector<std::string> spooler_ports(machine::Machine& m);

// What a job has done so far: the spooler's view and the printer's.
struct JobProgress {
  spooler::JobStatus job;
  std::uint64_t received = 0;  // data bytes the printer took since the job was queued
  sim::VTime elapsed = 0;      // virtual time since the job was queued
};

struct JobWatch {
  // Called every `step` of virtual time while the job runs, and once at its end.
  std::function<void(const JobProgress&)> progress;
  // The printer's bytes, in order, as they arrive.
  std::function<void(std::span<const std::uint8_t>)> printed;
  sim::VTime step = sim::milliseconds(50);
  std::size_t chunk = spooler::kDefaultChunk;
};

// Queues `document` for the port and follows it (follow_job); the printer's output before it is
// dropped.
JobProgress print_and_watch(machine::Machine& m, devices::Printer& printer, const std::string& port,
                            std::vector<std::uint8_t> document, const JobWatch& watch);
// Follows the job in `progress` (queued at `queued`, its figures so far in `progress`) until it is
// done (and the printer has taken every byte that the bridge still held, or its cable has been
// quiet for a second), cancelled, or in error: a job in error is left as the spooler holds it, for
// the caller to retry (and follow again) or cancel.
void follow_job(machine::Machine& m, devices::Printer& printer, JobProgress& progress, sim::VTime queued,
                const JobWatch& watch);

// The virtual time a document of `bytes` may take at the slowest printer rate it is given, with
// room for the monitor's longest stall: the limit for Machine::run.
sim::VTime print_time_limit(std::uint64_t bytes, std::uint32_t bytes_per_second);

}  // namespace app
