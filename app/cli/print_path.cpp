/*
 * Puts a document through the simulated machine's print path. ensure_port_monitor makes sure a
 * monitor whose library is kMonitorLibrary is registered and loaded, running the package's setup
 * with its message boxes answered when it is not. ensure_port_printer plugs printer bridges until
 * one of them appears as the requested KRLLPTn device. spooler_ports lists the ports through
 * EnumPortsA from a simulated program. print_and_watch submits a spooler job, and follow_job polls
 * it, draining the printer's output after each wait. print_on_machine calls them in that order,
 * and follow_job can be called again on a job left in error.
 */
#include "app/cli/print_path.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "app/script/format.h"
#include "devices/printer/printer.h"
#include "devices/printer_bridge/printer_bridge.h"
#include "machine/monitor_setup.h"
#include "platform/spooler/winspool.h"
#include "platform/win32/desktop.h"
#include "platform/win32/program.h"
#include "platform/win32/windows.h"

namespace app {
namespace {

// Port names are this prefix followed by 1 to kMaxPrintPorts, compared without regard to case.
constexpr const char* kPortPrefix = "KRLLPT";
// A bridge serves a port when its top device is named this plus the port, e.g. \Device\KRLLPT3.
constexpr const char* kDevicePrefix = "\\Device\\";
// The program that lists the ports, as a print dialog would.
constexpr const char* kPrintProgram = "KRLBAY.EXE";
// Once the job is done, bytes may still sit in the bridge's FIFO on their way to the printer.
constexpr sim::VTime kCableQuiet = sim::seconds(1);
// After a finished job the machine is advanced in steps of this size, so kCableQuiet is 100 steps
// without a new byte.
constexpr sim::VTime kCableStep = sim::milliseconds(10);

// The four-iterator std::equal returns false when the lengths differ; converting through unsigned
// char keeps toupper defined for bytes above 127.
bool case_insensitive_equal(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return std::toupper(static_cast<unsigned char>(x)) ==
                                                std::toupper(static_cast<unsigned char>(y)); });
}

// A registration naming the library is not enough: the spooler must also have that monitor name
// loaded, or setup runs again. Only the first registration naming the library is checked.
bool monitor_registered(machine::Machine& m) {
  const std::string root = std::string("HKEY_LOCAL_MACHINE\\") + spooler::kMonitorsKey;
  for (const std::string& name : m.registry().subkeys(root).value_or(std::vector<std::string>{})) {
    const auto driver = m.registry().get(root + "\\" + name, spooler::kDriverValue);
    if (driver && driver->as_string() && case_insensitive_equal(*driver->as_string(), kMonitorLibrary)) {
      const auto loaded = m.spooler().monitors();
      return std::find(loaded.begin(), loaded.end(), name) != loaded.end();
    }
  }
  return false;
}

// Empty when the bridge has no PDO; otherwise the name of the device at the top of the PDO's
// stack, which is what the port name refers to.
std::string bridge_device(machine::Machine& m, const machine::PluggedBridge& bridge) {
  if (bridge.pdo == nullptr) return "";
  kernel::Kernel& k = m.kernel();
  return k.device_name(k.pnp().top_of_stack(bridge.pdo));
}

machine::PluggedBridge* bridge_of_port(machine::Machine& m, const std::string& port) {
  for (machine::PluggedBridge* bridge : m.bridges()) {
    // Only started bridges count, and an empty device name never matches, because "\Device\" plus
    // the port is never empty.
    if (bridge->started && case_insensitive_equal(bridge_device(m, *bridge), kDevicePrefix + port)) return bridge;
  }
  return nullptr;
}

// Returns the first "pN" used by neither a bridge nor a serial device, e.g. p3 when p1 and p2 are
// taken.
std::string free_bridge_name(machine::Machine& m) {
  for (unsigned n = 1;; ++n) {
    std::string name = "p" + std::to_string(n);
    if (m.find_bridge(name) == nullptr && m.find_serial(name) == nullptr) return name;
  }
}

}  // namespace

std::optional<unsigned> print_port_number(std::string_view port) {
  const std::size_t prefix = std::strlen(kPortPrefix);
  // The size test rejects a bare "KRLLPT" with no digits.
  if (port.size() <= prefix || !case_insensitive_equal(port.substr(0, prefix), kPortPrefix)) return std::nullopt;
  unsigned number = 0;
  const std::string_view digits = port.substr(prefix);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // This rejects trailing text ("KRLLPT1x"), a leading zero ("KRLLPT01"), 0, numbers above
  // kMaxPrintPorts, and digits that overflow unsigned.
  if (error != std::errc() || end != digits.data() + digits.size() || digits.front() == '0' || number == 0 ||
      number > kMaxPrintPorts) {
    return std::nullopt;
  }
  return number;
}

MonitorInstall ensure_port_monitor(machine::Machine& m) {
  MonitorInstall install;
  if (monitor_registered(m)) return install;
  install.installed_now = true;
  // The old handler is restored on both the normal and the thrown path, so the lambda, which
  // refers to the local `install`, never outlives this call. Every box is answered IDOK so that
  // setup does not wait for a user.
  win32::MessageBoxHandler before = m.desktop().message_box;
  m.desktop().message_box = [&install](const win32::MessageBoxCall& box) {
    install.boxes.push_back((box.title.empty() ? std::string("Error") : box.title) + ": " + box.text);
    return IDOK;
  };
  try {
    const machine::MonitorSetup setup = machine::install_port_monitor(m);
    m.desktop().message_box = std::move(before);
    // Only the first leak is named in the error.
    if (!setup.leaks.empty()) throw machine::Refused("the setup program ended with " + setup.leaks.front());
    // A nonzero result is returned rather than thrown; the caller decides what it means.
    install.result = setup.result;
  } catch (...) {
    m.desktop().message_box = std::move(before);
    throw;
  }
  return install;
}

PortPrinter ensure_port_printer(machine::Machine& m, const std::string& port, const std::optional<std::string>& printer_id) {
  const std::optional<unsigned> number = print_port_number(port);
  if (!number) {
    throw machine::Refused("'" + port + "' is no printer port of the package's bridges (KRLLPT1 to KRLLPT" +
                           std::to_string(kMaxPrintPorts) + ")");
  }
  PortPrinter found;
  machine::PluggedBridge* bridge = bridge_of_port(m, port);
  // Each pass plugs one bridge and looks again, with at most `number` passes, so KRLLPT3 on a
  // machine with no bridges may take three bridges before its device appears.
  for (unsigned plugged = 0; bridge == nullptr && plugged < *number; ++plugged) {
    machine::PrinterBridgeOptions options;
    options.name = free_bridge_name(m);
    if (printer_id) options.printer_options.device_id = *printer_id;
    machine::PluggedBridge& added = m.plug_bridge(options);
    if (!added.started) {
      throw machine::Refused("the printer bridge " + added.name + " did not start (status " +
                             hex8(static_cast<std::uint32_t>(added.start_status)) + ")");
    }
    found.plugged_now = true;
    bridge = bridge_of_port(m, port);
  }
  if (bridge == nullptr) throw machine::Refused("no bridge of the machine became " + port);
  if (bridge->printer == nullptr) throw machine::Refused("the bridge on " + port + " has no printer on its cable");
  // A bridge plugged by this call already has the ID, given through its options.
  if (printer_id && !found.plugged_now) bridge->printer->set_device_id(*printer_id);
  found.printer = bridge->printer;
  found.bridge = bridge->name;
  return found;
}

std::vector<std::string> spooler_ports(machine::Machine& m) {
  // EnumPortsA runs in a simulated program's context. The inner scope ends the Attach before
  // program.end().
  win32::Program program(kPrintProgram, win32::SystemServices{.kernel = &m.kernel(), .desktop = &m.desktop()});
  std::vector<std::string> ports;
  {
    win32::Program::Attach attached(program);
    DWORD needed = 0;
    DWORD returned = 0;
    // The first call has no buffer; it only learns `needed`.
    EnumPortsA(nullptr, 2, nullptr, 0, &needed, &returned);
    // Storage is rounded up in 8-byte words so the entries are aligned, e.g. needed 100 gives 13
    // words (104 bytes); the +1 keeps the buffer non-empty when needed is 0.
    std::vector<std::uint64_t> storage(needed / sizeof(std::uint64_t) + 1);  // aligned for the entries
    if (EnumPortsA(nullptr, 2, reinterpret_cast<LPBYTE>(storage.data()), needed, &needed, &returned)) {
      const auto* entries = reinterpret_cast<const PORT_INFO_2*>(storage.data());
      for (DWORD i = 0; i < returned; ++i) {
        ports.push_back(std::string(entries[i].pPortName != nullptr ? entries[i].pPortName : "") + "=" +
                        (entries[i].pDescription != nullptr ? entries[i].pDescription : ""));
      }
    }
  }
  program.end();
  return ports;
}

JobProgress print_and_watch(machine::Machine& m, devices::Printer& printer, const std::string& port,
                            std::vector<std::uint8_t> document, const JobWatch& watch) {
  // Output left over from earlier is dropped, so `received` counts only this job's bytes.
  printer.take_output();
  const sim::VTime queued = m.scheduler().now();
  JobProgress progress;
  // The job's status is looked up by the id that submit returns, and dereferenced at once.
  progress.job = *m.spooler().job(m.spooler().submit(port, std::move(document), watch.chunk));
  follow_job(m, printer, progress, queued, watch);
  return progress;
}

void follow_job(machine::Machine& m, devices::Printer& printer, JobProgress& progress, sim::VTime queued,
                const JobWatch& watch) {
  spooler::Spooler& spooler = m.spooler();
  sim::Scheduler& scheduler = m.scheduler();
  const unsigned id = progress.job.id;
  // Drains the printer, adds to the byte count, passes the bytes on, and measures elapsed time
  // from `queued`, not from this call.
  const auto collect = [&] {
    const std::vector<std::uint8_t> bytes = printer.take_output();
    progress.received += bytes.size();
    if (!bytes.empty() && watch.printed) watch.printed(bytes);
    progress.elapsed = scheduler.now() - queued;
  };
  for (;;) {
    progress.job = *spooler.wait(id, watch.step);
    collect();
    const spooler::JobState state = progress.job.state;
    if (state == spooler::JobState::Done || state == spooler::JobState::Cancelled || state == spooler::JobState::Error) break;
    // The final state is not reported here; the single call after the loop reports it.
    if (watch.progress) watch.progress(progress);
  }
  if (progress.job.state == spooler::JobState::Done) {
    sim::VTime quiet = 0;
    // Only for a job that is Done: bytes may still be in the bridge. The loop stops when the
    // printer has job.size bytes or after 1 s without a byte; any byte resets the quiet time. A
    // printer that takes nothing stops it after 100 steps.
    while (progress.received < progress.job.size && quiet < kCableQuiet) {
      const std::uint64_t before = progress.received;
      m.advance(kCableStep);
      collect();
      quiet = progress.received == before ? quiet + kCableStep : 0;
    }
  }
  if (watch.progress) watch.progress(progress);
}

// A zero rate is treated as 1. The limit is 600 s plus twice the transfer time: 10,000 bytes at
// 1,000 B/s give 600 + 21 = 621 s.
sim::VTime print_time_limit(std::uint64_t bytes, std::uint32_t bytes_per_second) {
  const std::uint64_t rate = std::max<std::uint32_t>(bytes_per_second, 1);
  return sim::seconds(600) + sim::seconds(static_cast<std::int64_t>(2 * bytes / rate + 1));
}

}  // namespace app
