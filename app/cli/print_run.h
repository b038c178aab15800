// One document printed on a machine from start to end: the machine booted from its folder (and
// held against other programs), the monitor and printer made ready, the job followed, the
// printer's bytes written to a host file and compared with the document, the machine shut down.
// What "krlbay print" and the CUPS backend share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/print_path.h"

namespace app {

// The printer's front panel when the job starts.
enum class PrinterPanel { Ready, Offline, PaperOut, Error, Off };
// "ready", "offline", "paper-out", "error", "off" in that order.
std::optional<PrinterPanel> printer_panel(std::string_view word);
// "ready", "offline", "out of paper", "in error", "switched off".
std::string_view panel_text(PrinterPanel panel);

struct PrintRequest {
  std::filesystem::path folder;  // the machine's
  std::string port = kDefaultPrintPort;
  std::optional<std::string> printer_id;
  std::filesystem::path out;  // the printer's bytes; its folder is made when missing
  PrinterPanel panel = PrinterPanel::Ready;
  std::vector<std::uint8_t> document;
  std::string holder;             // who holds the machine, "krlbay print"
  bool wait_for_machine = false;  // wait while another program holds it, rather than fail
};

// "<machine folder>/printed/KRLLPTn.prn": where the printer's bytes go unless told otherwise.
std::filesystem::path default_print_output(const std::filesystem::path& folder, const std::string& port);

struct PrintEvents {
  std::function<void(const MonitorInstall&)> monitor;
  std::function<void(const PortPrinter&, const std::vector<std::string>& ports)> printer;
  std::function<void(const JobProgress&)> progress;
};

struct PrintResult {
  JobProgress progress;  // as the job ended (an error is the spooler's, before the job was cancelled)
  bool exact = false;    // done, and the printer took exactly the document
  // The printer's panel at the end: a job the spooler finished can still have bytes waiting in
  // the bridge for a printer that takes none.
  PrinterPanel panel = PrinterPanel::Ready;
};

// Throws machine::Refused, machine::MachineInUse or std::runtime_error (with what went wrong) when
// the machine cannot print at all; a job in error is a result, not an exception.
PrintResult print_on_machine(const PrintRequest& request, const PrintEvents& events);

// The whole of a file, or of a stream (standard input); throws std::runtime_error naming it.
std::vector<std::uint8_t> read_document(const std::filesystem::path& file);
std::vector<std::uint8_t> read_document(std::istream& in, const std::string& name);

}  // namespace app
