/*
 * Tells the printing story on a machine: the port monitor installed if needed, two printer bridges
 * plugged and listed by the spooler, one job printed in full, and a second job whose printer loses
 * its paper part way through. Each job goes through print_and_watch with a WatchedJob, which
 * collects the printer's bytes into one vector and draws a progress line; the second job's hook
 * takes the paper away. A job left in error is retried with follow_job and checked against its
 * document. printing_tour runs all of this inside Machine::run and hands any exception back to its
 * caller.
 */
#include "app/cli/demo_printing.h"

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/cli/print_path.h"
#include "app/cli/progress_line.h"
#include "app/cli/win32_error_text.h"
#include "devices/printer/printer.h"
#include "machine/machine.h"

namespace app {
namespace {

// The demo's bridges keep registry keys of their own, reused from run to run.
constexpr const char* kInstances[] = {"KRLBAYDEMOLPT1", "KRLBAYDEMOLPT2"};
constexpr const char* kSecondId = "MFG:Krl;MDL:Label Printer;CMD:ZPL;";
constexpr std::size_t kJobBytes = 64 * 1024;
// The paper runs out once the printer has this much of the second job.
constexpr std::uint64_t kPaperLasts = 24 * 1024;

// A fixed seed gives the same 64 KiB of pseudo-random bytes on every run; each byte is the low
// eight bits of one generator output.
std::vector<std::uint8_t> document(unsigned seed) {
  std::mt19937 generator(seed);
  std::vector<std::uint8_t> bytes(kJobBytes);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(generator());
  return bytes;
}

std::string job_line(const spooler::JobStatus& job) {
  return "job " + std::to_string(job.id) + ": state=" + std::string(spooler::state_name(job.state)) +
         " written=" + std::to_string(job.written) + " error=" + std::to_string(job.error);
}

double seconds(sim::VTime t) { return static_cast<double>(t) / sim::kTicksPerSecond; }

// Follows a job, with a progress line on the terminal; `received` collects the printer's bytes.
class WatchedJob {
 public:
  // The lambdas capture `received` by reference and `this`, so both must outlive the watch.
  WatchedJob(std::ostream* terminal, std::vector<std::uint8_t>& received, std::function<void(const JobProgress&)> also = {}) {
    watch_.printed = [&received](std::span<const std::uint8_t> bytes) { received.insert(received.end(), bytes.begin(), bytes.end()); };
    watch_.progress = [this, terminal, also](const JobProgress& now) {
      // The progress line is made on the first report, sized to the job, and only when a terminal
      // stream was given.
      if (terminal != nullptr && !line_) line_ = std::make_unique<ProgressLine>(*terminal, now.job.size);
      if (line_) line_->show(now.job.written, now.received, now.elapsed);
      if (also) also(now);
    };
  }
  const JobWatch& watch() const { return watch_; }
  // Ends the progress line before the tour writes its next text.
  void end_line() { line_.reset(); }

 private:
  JobWatch watch_;
  std::unique_ptr<ProgressLine> line_;
};

void tour(machine::Machine& m, std::ostream& out, std::ostream* progress) {
  // The same words whether this run installed the monitor or an earlier one did: a demo run again
  // on its machine tells the same story.
  const MonitorInstall install = ensure_port_monitor(m);
  // A monitor already installed by an earlier run is no error; only a failing install made on this
  // run stops the tour.
  if (install.installed_now && install.result != 0) {
    throw machine::Refused("InstallPortMonitor returned " + std::to_string(install.result));
  }
  out << "   The package's setup installs the port monitor on a machine that lacks it: it loads KRLPTRIN.DLL\n"
         "   and calls InstallPortMonitor, which registers KRLPTRMN.DLL with the spooler (AddMonitorA).\n"
         "   The spooler runs it now.\n";
  std::vector<devices::Printer*> printers;
  for (int i = 0; i < 2; ++i) {
    machine::PrinterBridgeOptions options;
    options.name = "LPT" + std::to_string(i + 1);
    options.instance = kInstances[i];
    // Only the second bridge's printer gets a device ID of its own.
    if (i == 1) options.printer_options.device_id = kSecondId;
    printers.push_back(m.plug_bridge(options).printer);
  }
  out << "   Two printer bridges plugged; a program asks the spooler for its ports (EnumPortsA, level 2):\n";
  for (const std::string& port : spooler_ports(m)) out << "     " << port << '\n';

  out << "\n   A " << kJobBytes / 1024 << " KiB job to KRLLPT1: the spooler's thread opens the port and writes it\n"
         "   4 KiB at a time (WritePort); the monitor hands each write to KRLPTR, which sends it over USB:\n";
  out.flush();
  const std::vector<std::uint8_t> first = document(1);
  std::vector<std::uint8_t> received;
  WatchedJob watched(progress, received);
  JobProgress done = print_and_watch(m, *printers[0], "KRLLPT1", first, watched.watch());
  watched.end_line();
  out << "   " << job_line(done.job) << "; the printer took " << received.size() << " bytes in " << seconds(done.elapsed)
      << " s of virtual time, " << (received == first ? "exactly the job" : "NOT the job") << ".\n";

  out << "\n   Another job, and the printer runs out of paper after " << kPaperLasts / 1024 << " KiB. The monitor's write\n"
         "   stalls; after its stall limit the monitor cancels it and reads the printer's lines, and the\n"
         "   spooler holds the job in error:\n";
  out.flush();
  devices::Printer& printer = *printers[0];
  const std::vector<std::uint8_t> second = document(2);
  // The same vector collects the second job, and later its retry too.
  received.clear();
  WatchedJob paper_out(progress, received, [&printer](const JobProgress& now) {
    // The paper check makes the change happen once, on the first report at or past 24 KiB.
    if (now.received >= kPaperLasts && printer.paper()) printer.set_paper(false);
  });
  // Taken before the second job is queued, and passed to follow_job with the held job's progress.
  const sim::VTime queued = m.scheduler().now();
  JobProgress held = print_and_watch(m, printer, "KRLLPT1", second, paper_out.watch());
  paper_out.end_line();
  out << "   " << job_line(held.job) << " (" << win32_error_text(held.job.error) << ") after " << seconds(held.elapsed)
      << " s of virtual time;\n   the printer has " << received.size() << " bytes.\n";
  // A job that did not end in error has nothing to retry, so the tour ends here.
  if (held.job.state != spooler::JobState::Error) return;

  out << "   Paper in, and the job retried: it goes on from where it stopped.\n";
  out.flush();
  printer.set_paper(true);
  m.spooler().retry(held.job.id);
  WatchedJob retried(progress, received);
  // `received` is not cleared: after the retry it holds the bytes of both attempts, and it equals
  // the document only if the retry adds just the missing rest.
  follow_job(m, printer, held, queued, retried.watch());
  retried.end_line();
  out << "   " << job_line(held.job) << "; the printer took " << received.size() << " bytes, "
      << (received == second ? "exactly the job" : "NOT the job") << ".\n";
}

}  // namespace

void printing_tour(machine::Machine& m, std::ostream& out, std::ostream* progress) {
  // An exception thrown inside m.run is kept here and rethrown once m.run has returned, so it
  // reaches the caller outside the machine's run.
  std::exception_ptr failure;
  m.run("demo printing", [&] {
    try {
      tour(m, out, progress);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  if (failure) std::rethrow_exception(failure);
}

}  // namespace app
