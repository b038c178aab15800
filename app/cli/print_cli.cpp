/*
 * Implements `krlbay print`: parse turns the words after "print" into PrintOptions, and print_file
 * builds a PrintRequest from them, prints the document on a machine through print_on_machine, and
 * reports how the job ended. Progress comes through PrintEvents callbacks: the port monitor's
 * install, the printer and its ports, and, on a terminal only, a progress line. The exit status is
 * 0 when every byte reached the printer unchanged, 1 for a job that failed or fell short, and 2
 * for bad options or any exception.
 */
#include "app/cli/print_cli.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/cli/command_help.h"
#include "app/cli/machine_folder.h"
#include "app/cli/print_run.h"
#include "app/cli/progress_line.h"
#include "app/cli/win32_error_text.h"
#include "machine/machine.h"

namespace app {
namespace {

// Options left unset get their defaults in print_file: the default machine folder, and an output
// file derived from it and the port.
struct PrintOptions {
  std::optional<std::filesystem::path> file;
  std::optional<std::filesystem::path> out;
  std::optional<std::filesystem::path> machine;
  std::optional<std::string> printer_id;
  std::string port = kDefaultPrintPort;
  PrinterPanel panel = PrinterPanel::Ready;
  bool help = false;
};

// nullopt after telling `err` what is wrong.
std::optional<PrintOptions> parse(std::span<const std::string_view> args, std::ostream& err) {
  PrintOptions options;
  std::string problem;
  // Stops at the first problem, so only one is reported.
  for (std::size_t i = 0; i < args.size() && problem.empty(); ++i) {
    const std::string_view arg = args[i];
    // Whether a following word exists for an option that takes a value.
    const bool has_value = i + 1 < args.size();
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--port" || arg == "--printer-id" || arg == "--out" || arg == "--machine" ||
               arg == "--printer-state") {
      if (!has_value) {
        problem = std::string(arg) + " needs a value";
        break;
      }
      // Consumes the next word as this option's value.
      const std::string value(args[++i]);
      if (arg == "--port") {
        if (!print_port_number(value)) problem = "--port " + value + ": the ports are KRLLPT1 to KRLLPT" + std::to_string(kMaxPrintPorts);
        options.port = value;
      } else if (arg == "--printer-id") {
        options.printer_id = value;
      } else if (arg == "--out") {
        options.out = value;
      } else if (arg == "--machine") {
        options.machine = value;
      } else if (auto panel = printer_panel(value)) {
        options.panel = *panel;
      } else {
        problem = "--printer-state " + value + ": one of ready, offline, paper-out, error, off";
      }
    } else if (arg.starts_with('-') && arg != "-") {
      problem = "unknown option '" + std::string(arg) + "'";
    } else if (options.file) {
      problem = "unexpected '" + std::string(arg) + "': one file at a time";
    } else {
      options.file = std::filesystem::path(arg);
    }
  }
  // --help needs no file; otherwise a missing file is the problem.
  if (problem.empty() && !options.file && !options.help) problem = "which file? give FILE (or - for standard input)";
  if (!problem.empty()) {
    err << "krlbay print: " << problem << "\n" << kPrintUsage << "\n";
    return std::nullopt;
  }
  return options;
}

std::string job_text(const spooler::JobStatus& job) {
  return "job " + std::to_string(job.id) + " on " + job.port + ": state=" + std::string(spooler::state_name(job.state)) +
         " written=" + std::to_string(job.written) + " of " + std::to_string(job.size) +
         " error=" + std::to_string(job.error);
}

int print_file(const PrintOptions& options, std::ostream& out, std::ostream& err, bool terminal) {
  PrintRequest request;
  request.folder = options.machine ? *options.machine : default_machine_folder();
  request.port = options.port;
  request.printer_id = options.printer_id;
  request.panel = options.panel;
  // The output path depends on the folder chosen just above.
  request.out = options.out ? *options.out : default_print_output(request.folder, request.port);
  request.holder = "krlbay print";
  // "-" reads the document from standard input.
  request.document = options.file->string() == "-" ? read_document(std::cin, "standard input") : read_document(*options.file);
  const std::size_t size = request.document.size();

  // std::endl flushes, so this line appears before the machine's run starts.
  out << "krlbay print: " << size << " bytes to " << request.port << " of the machine in " << request.folder.string()
      << std::endl;
  std::unique_ptr<ProgressLine> progress;
  PrintEvents events;
  events.monitor = [&out](const MonitorInstall& install) {
    // Only an install made by this run is told.
    if (!install.installed_now) return;
    for (const std::string& box : install.boxes) out << "   the setup showed \"" << box << "\" (answered OK)\n";
    out << "   the package's setup installed the port monitor KRLPTRMN (InstallPortMonitor returned " << install.result
        << ")" << std::endl;
  };
  events.printer = [&out](const PortPrinter& place, const std::vector<std::string>& ports) {
    if (place.plugged_now) out << "   plugged a printer bridge (" << place.bridge << ") with its printer\n";
    out << "   ports:";
    for (const std::string& port : ports) out << ' ' << port;
    out << std::endl;
  };
  // Without a terminal no progress line is drawn and events.progress stays empty.
  if (terminal) {
    progress = std::make_unique<ProgressLine>(out, size);
    events.progress = [&progress](const JobProgress& now) {
      progress->show(now.job.written, now.received, now.elapsed);
    };
  }
  const PrintResult result = print_on_machine(request, events);
  // Ends the progress line before the result is written.
  progress.reset();

  const JobProgress& end = result.progress;
  const double seconds = static_cast<double>(end.elapsed) / sim::kTicksPerSecond;
  // A job in error fails with status 1, naming the error and how many bytes reached the printer.
  if (end.job.state == spooler::JobState::Error) {
    err << "krlbay print: " << job_text(end.job) << ": " << win32_error_text(end.job.error)
        << " The job was cancelled; the printer took " << end.received << " bytes (in " << request.out.string() << ")\n";
    return 1;
  }
  // A finished job that delivered too few bytes while the printer panel is not ready is explained
  // as bytes held in the bridge.
  if (!result.exact && end.job.state == spooler::JobState::Done && end.received < size &&
      result.panel != PrinterPanel::Ready) {
    err << "krlbay print: " << job_text(end.job) << ", but the printer took only " << end.received << " bytes: it is "
        << panel_text(result.panel) << " and the rest waits in the bridge (in " << request.out.string() << ")\n";
    return 1;
  }
  // Any other mismatch with the file also fails with status 1.
  if (!result.exact) {
    err << "krlbay print: " << job_text(end.job) << ", but the printer took " << end.received
        << " bytes that are not the file's " << size << " (in " << request.out.string() << ")\n";
    return 1;
  }
  char rate[64];
  // Zero elapsed time gives a rate of 0 rather than a division by zero.
  std::snprintf(rate, sizeof rate, "%.2f s of virtual time, %.0f bytes/s", seconds,
                seconds > 0 ? static_cast<double>(end.received) / seconds : 0.0);
  out << "   " << job_text(end.job) << "\nthe printer took all " << end.received << " bytes, exactly the file (" << rate
      << "); they are in " << request.out.string() << std::endl;
  return 0;
}

}  // namespace

int print_cli(std::span<const std::string_view> args, std::ostream& out, std::ostream& err, bool terminal) {
  const auto options = parse(args, err);
  // Parse problems were already told on err.
  if (!options) return 2;
  if (options->help) {
    print_print_help(out);
    return 0;
  }
  try {
    return print_file(*options, out, err, terminal);
  } catch (const std::exception& e) {
    // Flushes what was written to out, so it appears before the error message.
    out.flush();
    err << "krlbay print: " << e.what() << "\n";
    return 2;
  }
}

}  // namespace app
