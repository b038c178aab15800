/*
 * Prints one document from the host side. It takes the machine folder's lock (retrying when asked
 * to), boots the machine, and in one simulated thread readies the monitor and the printer with its
 * panel state, lists the ports, runs the job, and cancels a job left in error. The printer's bytes
 * stream into the output file through PrintedBytes, which compares them with the document as they
 * arrive. Failures inside the simulation are held as text and thrown only after the machine has
 * shut down and the file is closed.
 */
#include "app/cli/print_run.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "devices/printer/printer.h"
#include "machine/machine_lock.h"

namespace app {
namespace {

// Long enough for a job's last write to come back after a cancel (a monitor's longest stall).
constexpr sim::VTime kCancelWait = sim::seconds(55);
// A program that prints waits this long for another to let go of the machine.
constexpr int kLockAttempts = 600;
// 600 attempts 500 ms apart: about five minutes of wall time.
constexpr std::chrono::milliseconds kLockPause(500);

// Ready leaves the printer as it is; each other state sets its one fault.
void set_panel(devices::Printer& printer, PrinterPanel panel) {
  switch (panel) {
    case PrinterPanel::Ready: break;
    case PrinterPanel::Offline: printer.set_online(false); break;
    case PrinterPanel::PaperOut: printer.set_paper(false); break;
    case PrinterPanel::Error: printer.set_error(true); break;
    case PrinterPanel::Off: printer.set_power(false); break;
  }
}

// The first condition that holds wins, so a printer that is both offline and out of paper reports
// Offline.
PrinterPanel panel_of(devices::Printer& printer) {
  if (!printer.powered()) return PrinterPanel::Off;
  if (!printer.online()) return PrinterPanel::Offline;
  if (!printer.paper()) return PrinterPanel::PaperOut;
  if (printer.error()) return PrinterPanel::Error;
  return PrinterPanel::Ready;
}

// Only MachineInUse is retried; any other exception passes straight through. Without
// wait_for_machine, the first refusal is thrown.
machine::MachineLock lock_machine(const PrintRequest& request) {
  for (int attempt = 1;; ++attempt) {
    try {
      return machine::MachineLock(request.folder, request.holder);
    } catch (const machine::MachineInUse&) {
      if (!request.wait_for_machine || attempt == kLockAttempts) throw;
      std::this_thread::sleep_for(kLockPause);
    }
  }
}

// The printer's bytes go to the file as they come and are checked against the document.
class PrintedBytes {
 public:
  // document_ is a reference, so the document must outlive this object. trunc clears the output of
  // an earlier run.
  PrintedBytes(const std::filesystem::path& out, const std::vector<std::uint8_t>& document) : document_(document) {
    if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path());
    file_.open(out, std::ios::binary | std::ios::trunc);
    if (!file_) throw std::runtime_error("cannot write the printer's output to " + out.string());
    out_ = out;
  }

  void add(std::span<const std::uint8_t> bytes) {
    file_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    for (std::uint8_t byte : bytes) {
      // Once a byte differs or goes past the document's end, same_ stays false; count_ keeps
      // counting so that exact() can check the length.
      if (count_ >= document_.size() || document_[count_] != byte) same_ = false;
      ++count_;
    }
  }

  // A printer that took only a prefix of the document is not exact.
  bool exact() const { return same_ && count_ == document_.size(); }

  void close() {
    file_.close();
    // A failed earlier write leaves the stream's state set, so that failure also surfaces here.
    if (!file_) throw std::runtime_error("cannot write the printer's output to " + out_.string());
  }

 private:
  const std::vector<std::uint8_t>& document_;
  std::ofstream file_;
  std::filesystem::path out_;
  std::uint64_t count_ = 0;
  bool same_ = true;
};

}  // namespace

std::optional<PrinterPanel> printer_panel(std::string_view word) {
  // The match is exact and case-sensitive.
  static constexpr std::pair<std::string_view, PrinterPanel> kWords[] = {
      {"ready", PrinterPanel::Ready}, {"offline", PrinterPanel::Offline}, {"paper-out", PrinterPanel::PaperOut},
      {"error", PrinterPanel::Error}, {"off", PrinterPanel::Off}};
  for (const auto& [name, panel] : kWords) {
    if (name == word) return panel;
  }
  return std::nullopt;
}

std::string_view panel_text(PrinterPanel panel) {
  switch (panel) {
    case PrinterPanel::Ready: return "ready";
    case PrinterPanel::Offline: return "offline";
    case PrinterPanel::PaperOut: return "out of paper";
    case PrinterPanel::Error: return "in error";
    case PrinterPanel::Off: return "switched off";
  }
  return "ready";
}

std::filesystem::path default_print_output(const std::filesystem::path& folder, const std::string& port) {
  return folder / "printed" / (port + ".prn");
}

PrintResult print_on_machine(const PrintRequest& request, const PrintEvents& events) {
  const machine::MachineLock lock = lock_machine(request);
  // Seed 1 and no packet capture.
  machine::MachineOptions options{request.folder, 1, std::nullopt};
  options.port_host_numbers_adapters = true;
  options.install_package_when_new = true;
  machine::Machine m(options);
  // The file is opened outside the simulated thread, so it stays open until after shut_down.
  PrintedBytes printed(request.out, request.document);
  PrintResult result;
  std::optional<std::string> failure;
  // The time limit is based on the default printer rate.
  const sim::VTime limit = print_time_limit(request.document.size(), devices::PrinterOptions{}.bytes_per_second);
  const bool ended = m.run("krlbay print", [&] {
    try {
      const MonitorInstall install = ensure_port_monitor(m);
      if (events.monitor) events.monitor(install);
      // Setup ran but InstallPortMonitor returned nonzero.
      if (install.installed_now && install.result != 0) {
        throw machine::Refused("the package's setup could not install the port monitor (InstallPortMonitor returned " +
                               std::to_string(install.result) + ")");
      }
      const PortPrinter place = ensure_port_printer(m, request.port, request.printer_id);
      set_panel(*place.printer, request.panel);
      // The monitor learns of the port's device when a program lists the ports.
      const std::vector<std::string> ports = spooler_ports(m);
      if (events.printer) events.printer(place, ports);
      JobWatch watch;
      watch.progress = events.progress;
      watch.printed = [&printed](std::span<const std::uint8_t> bytes) { printed.add(bytes); };
      result.progress = print_and_watch(m, *place.printer, request.port, request.document, watch);
      result.panel = panel_of(*place.printer);
      // After the cancel, the code waits up to kCancelWait for the last write to return.
      // result.progress keeps the Error status that was seen before the cancel.
      if (result.progress.job.state == spooler::JobState::Error && m.spooler().cancel(result.progress.job.id)) {
        m.spooler().wait(result.progress.job.id, kCancelWait);
      }
    } catch (const std::exception& e) {
      // The exception is kept out of m.run and rethrown only after the machine has shut down and
      // the file is closed.
      failure = e.what();
    }
  }, limit);
  // The limit is reported in whole seconds, e.g. 621.
  if (!ended) failure = "the job did not end within " + std::to_string(limit / sim::kTicksPerSecond) + "s of virtual time";
  m.shut_down();
  printed.close();
  if (failure) throw std::runtime_error(*failure);
  // The result is exact only when the job is Done and every byte matched.
  result.exact = result.progress.job.state == spooler::JobState::Done && printed.exact();
  return result;
}

std::vector<std::uint8_t> read_document(std::istream& in, const std::string& name) {
  // Only badbit counts as a read error; an empty stream gives an empty document.
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw std::runtime_error("cannot read " + name);
  return bytes;
}

std::vector<std::uint8_t> read_document(const std::filesystem::path& file) {
  std::error_code error;
  // The error code is dropped, so a path that cannot be inspected falls through to the open.
  if (std::filesystem::is_directory(file, error)) throw std::runtime_error(file.string() + " is a folder, not a file");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + file.string());
  return read_document(in, file.string());
}

}  // namespace app
