/*
 * Tells, step by step, how a text file is printed through a printer bridge while the printer runs
 * out of paper, and checks what the printer received. printer_tour plugs the bridge, builds the
 * file with print_text and hands it to a machine::PortJob. It then drives the virtual clock in
 * phases with run_while_not: until 48 KiB are written, until the first stalled wait after the
 * paper is taken away, until 7 s have passed, and until the job ends. Changes to the printer go
 * through run_on_machine, and describe_status, byte_hex and mode_of turn the stall's register
 * bytes into words.
 */
#include "app/cli/demo_printer.h"

#include <cstdio>
#include <string>
#include <vector>

#include "app/cli/figures.h"
#include "app/commands/bridge_ops.h"
#include "app/commands/machine_thread.h"
#include "app/script/format.h"
#include "app/script/session.h"
#include "devices/printer/printer.h"
#include "devices/printer_bridge/printer_bridge.h"
#include "machine/machine.h"
#include "machine/port_job.h"

namespace app {
namespace {

constexpr const char* kInstance = "KRLBAYDEMOP";
constexpr std::size_t kFileLines = 1200;
constexpr std::size_t kChunk = 4096;
// The job runs freely until this many bytes are written; then the paper is taken away.
constexpr std::uint64_t kPaperRunsOutAfter = 48 * 1024;
constexpr sim::VTime kPaperOutFor = sim::seconds(7);
constexpr sim::VTime kJobLimit = sim::seconds(120);

// A page of numbered lines, as a user prints a text file.
std::vector<std::uint8_t> print_text() {
  std::vector<std::uint8_t> text;
  for (std::size_t line = 1; line <= kFileLines; ++line) {
    char row[96];
    const int n = std::snprintf(row, sizeof(row), "%04zu  Printed through KRLLPT1 by an overlapped WriteFile.\r\n", line);
    text.insert(text.end(), row, row + n);
  }
  // The form feed ends the page, so the file is the 1200 numbered lines plus one byte.
  text.push_back('\f');
  return text;
}

// The status register's lines, bit 7 down to bit 3, as the printer drives them.
std::string describe_status(std::uint8_t status) {
  // Bit 7 reads as set when the Busy line is low; bit 6 is not described.
  std::string text = (status & 0x80) != 0 ? "Busy low" : "Busy high";
  text += (status & 0x20) != 0 ? ", PError high (out of paper)" : ", PError low";
  text += (status & 0x10) != 0 ? ", Select high" : ", Select low (offline)";
  text += (status & 0x08) != 0 ? ", nFault high" : ", nFault low (error)";
  return text;
}

std::string byte_hex(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof(text), "0x%02x", value);
  return text;
}

std::string mode_of(std::uint8_t ecr) {
  static const char* const kModes[] = {"compatibility", "byte", "compatibility FIFO", "ECP",
                                       "EPP", "reserved", "FIFO test", "configuration"};
  // The mode is the top three bits of the register, so any byte picks one of the eight names: 0x34
  // >> 5 is 1, "byte mode".
  return std::string(kModes[ecr >> 5]) + " mode";
}

}  // namespace

void printer_tour(Session& session, std::ostream& out) {
  machine::Machine& m = session.machine();
  machine::PrinterBridgeOptions options;
  options.name = "P";
  options.instance = kInstance;
  const machine::PluggedBridge& bridge = plug_bridge(session, options);
  devices::Printer& printer = *bridge.printer;
  out << "   The printer-port driver KRLPTR starts it as \\Device\\KRLLPT1 (DOS name KRLLPT1),\n   driver key \""
      << bridge.driver_key << "\".  The printer takes " << printer.bytes_per_second() << " bytes/s into a "
      << printer.buffer_size() / 1024 << " KiB buffer.\n";

  const std::vector<std::uint8_t> file = print_text();
  out << "   A program prints a text file of " << file.size() << " bytes: it opens \\\\.\\KRLLPT1 for overlapped I/O\n"
      << "   and writes " << kChunk << " bytes at a time, waiting for each write in slices of 3 s, as the port\n"
         "   monitor will.\n";
  // Drains whatever the printer already holds, so the bytes taken at the end are only this job's.
  run_on_machine(session, "printer", [&printer] { (void)printer.take_output(); });
  machine::PortJobOptions job_options;
  job_options.chunk = kChunk;
  machine::PortJob job(m, file, job_options);
  sim::Scheduler& s = m.scheduler();
  // One absolute deadline, 120 s of virtual time from here, bounds every phase below.
  const sim::VTime limit = s.now() + kJobLimit;

  s.run_while_not([&] { return job.finished() || job.written() >= kPaperRunsOutAfter; }, limit);
  run_on_machine(session, "paper out", [&printer] { printer.set_paper(false); });
  out << "   After " << job.written() << " bytes the printer runs out of paper: the bridge's FIFO fills, the USB\n"
         "   bulk transfer is not taken (NAK), and the write under way does not complete.\n";
  // Stall times are reported relative to this moment.
  const sim::VTime paper_out_at = s.now();
  s.run_while_not([&] { return job.finished() || !job.stalls().empty(); }, limit);
  // Without a stall there is no register read-out to show, so the tour stops with an error.
  if (job.stalls().empty()) throw std::runtime_error("the job did not stall while the printer had no paper");
  const machine::PortStall& stall = job.stalls().front();
  out << "   " << fixed(static_cast<double>(stall.at - paper_out_at) / sim::kTicksPerSecond, 1)
      << " s later its wait runs out, and the program reads the port's lines\n"
         "   (I/O control " << hex(machine::kIoctlGet1284Register) << ", register 1):\n";
  if (stall.lines_read) {
    out << "     status register " << byte_hex(stall.status) << ": " << describe_status(stall.status) << "\n"
        << "     extended control register " << byte_hex(stall.ecr) << ": " << mode_of(stall.ecr) << '\n';
  } else {
    out << "     the read-out returned nothing\n";
  }

  // The job cannot move on without paper, so this waits until 7 s after the paper ran out, or
  // until the job ends if it does, letting further waits run out meanwhile.
  s.run_while_not([&] { return job.finished(); }, paper_out_at + kPaperOutFor);
  const std::size_t stalled_slices = job.stalls().size();
  const std::uint64_t written_while_out = job.written();
  run_on_machine(session, "paper in", [&printer] { printer.set_paper(true); });
  out << "   Paper goes in after " << kPaperOutFor / sim::kTicksPerSecond << " s (" << stalled_slices
      << " waits ran out, the job stood at " << written_while_out << " bytes);\n   the printer takes bytes again.\n";

  // run_while_not returns false when the deadline comes first; the job must end before it.
  if (!s.run_while_not([&] { return job.finished(); }, limit)) throw std::runtime_error("the print job did not finish");
  const machine::PortJobResult& result = job.result();
  devices::ParallelPort& port = bridge.device->port();
  // The job counts bytes written to the port; bytes still queued for the printer are waited for so
  // the comparison below sees all of them.
  s.run_while_not([&] { return port.forward_pending() == 0; }, limit);
  const std::vector<std::uint8_t> printed = printer.take_output();
  // The duration comes from the result's start and end ticks, turned into seconds for the report.
  const double seconds = static_cast<double>(result.ended - result.started) / sim::kTicksPerSecond;
  out << "   The last write completes with status " << hex8(static_cast<std::uint32_t>(result.status)) << ": "
      << result.written << " bytes written in " << fixed(seconds, 2) << " s of virtual time.\n"
      << "   The printer received " << printed.size() << " bytes, "
      << (printed == file ? "identical to the file" : "NOT the same as the file") << ".\n";
}

}  // namespace app
