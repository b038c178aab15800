/*
 * Runs krlbay as a CUPS backend. With no arguments it prints one device line for discovery. With
 * five or six job arguments it parses DEVICE_URI into a BackendUri, checks the copy count, builds
 * a PrintRequest holding the document once per copy and prints it through print_on_machine.
 * Progress and outcome go to the error stream as STATE:, INFO: and ERROR: lines, and each outcome
 * maps to one BackendExit.
 */
#include "app/cli/cups_backend.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <istream>
#include <vector>

#include "app/cli/print_run.h"
#include "app/cli/win32_error_text.h"
#include "devices/printer/printer.h"
#include "machine/machine_lock.h"
#include "platform/win32/windows.h"

namespace app {
namespace {

constexpr std::string_view kScheme = "krlbay:";
constexpr const char* kSystemMachine = "/var/lib/krlbay/default";
// The upper bound for the copies argument; 0 and anything above it are refused.
constexpr unsigned kMostCopies = 1000;

int exit_code(BackendExit code) { return static_cast<int>(code); }

// An empty variable counts as unset, so DEVICE_URI="" is reported as missing.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes, so "%2Ftmp" gives "/tmp". A '%' followed by fewer than two characters, or
// by a non-hex digit, gives nullopt; '+' stays '+'.
std::optional<std::string> percent_decoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // For "%2" at index 0, i + 2 equals the size, so the escape is cut short.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_digit(text[i + 1]);
    const int low = hex_digit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

// The line CUPS shows for the printer while a job is held for a reason of the printer's.
std::string_view printer_reason(DWORD error) {
  // These strings are IPP printer-state-reasons keywords; the caller writes them after "STATE: +".
  if (error == ERROR_OUT_OF_PAPER) return "media-empty-error";
  if (error == ERROR_NOT_READY) return "offline-report";
  return "other-error";
}

// One field ("MFG", "MDL") of an IEEE 1284 device ID.
std::string id_field(std::string_view id, std::string_view key) {
  while (!id.empty()) {
    const std::size_t end = id.find(';');
    const std::string_view field = id.substr(0, end);
    // The key must be followed by ':', so "MFG" does not match a field "MFGX:...". For
    // "MFG:Acme;MDL:Model 7;" with key "MDL" the result is "Model 7"; a missing key gives "".
    if (field.starts_with(key) && field.size() > key.size() && field[key.size()] == ':') {
      return std::string(field.substr(key.size() + 1));
    }
    id = end == std::string_view::npos ? std::string_view{} : id.substr(end + 1);
  }
  return "";
}

std::string percent_encoded(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string encoded;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Letters, digits and / - _ . ~ pass through; every other byte becomes %XX in upper-case hex.
    // A space becomes "%20", and percent_decoded() turns the result back.
    if (std::isalnum(byte) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kDigits[byte >> 4];
      encoded += kDigits[byte & 15];
    }
  }
  return encoded;
}

// The same for a printer that took no more bytes after the spooler finished.
std::string_view panel_reason(PrinterPanel panel) {
  if (panel == PrinterPanel::PaperOut) return "media-empty-error";
  if (panel == PrinterPanel::Offline || panel == PrinterPanel::Off) return "offline-report";
  return "other-error";
}

// The printer that a job plugs, as `lpinfo -v` lists it.
std::string device_line(std::string_view port, const std::string& machine) {
  const std::string_view id = devices::kDefaultDeviceId;
  const std::string model = id_field(id, "MFG") + " " + id_field(id, "MDL");
  // Fields come in lpinfo's order: device class, URI, make and model, description, device ID and
  // an empty location. The machine folder is encoded so that the URI stays one word.
  return "direct krlbay:/" + std::string(port) + "?machine=" + percent_encoded(machine) + " \"" + model + "\" \"" + model + " on " +
         std::string(port) + " of the simulated PC (krlbay)\" \"" + std::string(id) + "\" \"\"";
}

struct JobArguments {
  unsigned copies = 1;
  std::optional<std::string> file;
};

std::optional<JobArguments> job_arguments(std::span<const std::string_view> args, std::ostream& err) {
  JobArguments job;
  // This is called only with 5 or 6 arguments, so args[3], the copies field, exists.
  const std::string_view copies = args[3];
  const auto [end, error] = std::from_chars(copies.data(), copies.data() + copies.size(), job.copies);
  // from_chars must consume every character, so "2x", "" and "-1" are refused, as are 0 and counts
  // above kMostCopies.
  if (error != std::errc() || end != copies.data() + copies.size() || job.copies == 0 || job.copies > kMostCopies) {
    err << "ERROR: krlbay: copies '" << copies << "' is no number from 1 to " << kMostCopies << "\n";
    return std::nullopt;
  }
  if (args.size() == 6) job.file = std::string(args[5]);
  return job;
}

int print_job(const BackendUri& uri, const JobArguments& job, std::istream& in, std::ostream& err) {
  PrintRequest request;
  request.folder = uri.machine;
  request.port = uri.port;
  request.printer_id = uri.printer_id;
  request.out = uri.out ? std::filesystem::path(*uri.out) : default_print_output(request.folder, request.port);
  request.holder = "the CUPS backend krlbay";
  request.wait_for_machine = true;
  // parse_backend_uri() keeps printer-state only when printer_panel() accepts it, so this
  // dereference has a value.
  if (uri.printer_state) request.panel = *printer_panel(*uri.printer_state);
  const std::vector<std::uint8_t> one = job.file ? read_document(*job.file) : read_document(in, "the job's data");
  // A raw queue leaves the copies of a file to the backend; from standard input there is one.
  const unsigned copies = job.file ? job.copies : 1;
  // The document is the file repeated: 3 copies of a 100-byte file make 300 bytes, and size counts
  // all of them.
  for (unsigned copy = 0; copy < copies; ++copy) request.document.insert(request.document.end(), one.begin(), one.end());
  const std::size_t size = request.document.size();

  err << "STATE: +connecting-to-device\n"
      << "INFO: Starting the simulated PC in " << request.folder.string() << std::endl;
  std::uint64_t shown_tenth = 0;
  PrintEvents events;
  events.monitor = [&err](const MonitorInstall& install) {
    if (install.installed_now) err << "INFO: Installed the port monitor KRLPTRMN" << std::endl;
  };
  events.printer = [&err, &request](const PortPrinter&, const std::vector<std::string>&) {
    err << "STATE: -connecting-to-device\n"
        << "INFO: Printing on " << request.port << std::endl;
  };
  events.progress = [&err, &shown_tenth, size](const JobProgress& now) {
    // Progress is shown in tenths: 150 of 300 bytes is tenth 5, printed as 50%. A line is written
    // only when the tenth grows, and an empty document counts as tenth 10 at once.
    const std::uint64_t tenth = size > 0 ? now.received * 10 / size : 10;
    if (tenth <= shown_tenth) return;
    shown_tenth = tenth;
    err << "INFO: Printed " << now.received << " of " << size << " bytes (" << tenth * 10 << "%)" << std::endl;
  };
  const PrintResult result = print_on_machine(request, events);
  // cupsd's umask keeps the file to lp; the person who printed should be able to look at it.
  std::error_code unreadable;
  // Errors are ignored, so an output file that was never made just stays absent.
  std::filesystem::permissions(request.out, std::filesystem::perms::group_read | std::filesystem::perms::others_read,
                               std::filesystem::perm_options::add, unreadable);
  const spooler::JobStatus& status = result.progress.job;
  // A spooler error is checked first, and its reason line comes before the message so CUPS can
  // show why the printer stopped.
  if (status.state == spooler::JobState::Error) {
    err << "STATE: +" << printer_reason(status.error) << "\n"
        << "ERROR: Job " << status.id << " on " << status.port << ": state=error written=" << status.written
        << " error=" << status.error << ": " << win32_error_text(status.error) << std::endl;
    return exit_code(BackendExit::Stop);
  }
  // The spooler finished, yet the printer took fewer bytes and its panel is not Ready, as when it
  // is out of paper. This is reported with the panel's reason.
  if (!result.exact && status.state == spooler::JobState::Done && result.progress.received < size &&
      result.panel != PrinterPanel::Ready) {
    err << "STATE: +" << panel_reason(result.panel) << "\n"
        << "ERROR: The printer took only " << result.progress.received << " of " << size << " bytes: it is "
        << panel_text(result.panel) << std::endl;
    return exit_code(BackendExit::Stop);
  }
  // Any other mismatch, such as extra or different bytes, ends with Failed instead of Stop.
  if (!result.exact) {
    err << "ERROR: The printer took " << result.progress.received << " bytes that are not the job's " << size << std::endl;
    return exit_code(BackendExit::Failed);
  }
  err << "INFO: Printed all " << size << " bytes; the printer's bytes are in " << request.out.string() << std::endl;
  return exit_code(BackendExit::Ok);
}

}  // namespace

bool started_as_cups_backend(std::string_view argv0) {
  const std::size_t slash = argv0.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
  // argv0 must end in the base name krlbay, as /usr/lib/cups/backend/krlbay does, or start with
  // the scheme. CUPS must also show itself through DEVICE_URI or a SOFTWARE value beginning
  // "CUPS/".
  if (base != "krlbay" && !argv0.starts_with(kScheme)) return false;
  const std::optional<std::string> software = environment("SOFTWARE");
  return environment("DEVICE_URI").has_value() || (software && software->starts_with("CUPS/"));
}

// KRLBAY_MACHINE replaces the system machine folder when it is set and not empty.
std::string backend_default_machine() { return environment("KRLBAY_MACHINE").value_or(kSystemMachine); }

std::optional<BackendUri> parse_backend_uri(std::string_view uri, std::string& problem) {
  if (!uri.starts_with(kScheme)) {
    problem = "the device URI does not start with krlbay:";
    return std::nullopt;
  }
  std::string_view rest = uri.substr(kScheme.size());
  while (rest.starts_with('/')) rest.remove_prefix(1);
  const std::size_t question = rest.find('?');
  BackendUri parsed;
  parsed.port = std::string(rest.substr(0, question));
  // The default is set before the query is read so that machine= can replace it.
  parsed.machine = backend_default_machine();
  if (!print_port_number(parsed.port)) {
    problem = "'" + parsed.port + "' is no port: the URI names KRLLPT1 to KRLLPT" + std::to_string(kMaxPrintPorts);
    return std::nullopt;
  }
  std::string_view query = question == std::string_view::npos ? std::string_view{} : rest.substr(question + 1);
  // Pairs split on '&' and then on the first '='. Values are percent-decoded, and a repeated key
  // overwrites the earlier value. "krlbay:/KRLLPT2?machine=%2Fsrv%2Fpc" gives port KRLLPT2 and
  // machine "/srv/pc".
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const std::size_t equals = pair.find('=');
    const std::string_view key = pair.substr(0, equals);
    const std::optional<std::string> value =
        equals == std::string_view::npos ? std::nullopt : percent_decoded(pair.substr(equals + 1));
    // A pair without '=', with an empty value or with a bad escape is refused.
    if (!value || value->empty()) {
      problem = "'" + std::string(pair) + "' in the URI is not KEY=VALUE";
      return std::nullopt;
    }
    if (key == "machine") {
      parsed.machine = *value;
    } else if (key == "printer-id") {
      parsed.printer_id = *value;
    } else if (key == "out") {
      parsed.out = *value;
    } else if (key == "printer-state" && printer_panel(*value)) {
      parsed.printer_state = *value;
    } else {
      problem = "the URI's '" + std::string(pair) + "' is none of machine=, printer-id=, out=, printer-state=";
      return std::nullopt;
    }
  }
  return parsed;
}

int cups_backend(std::span<const std::string_view> args, std::istream& in, std::ostream& out, std::ostream& err) {
  // With no arguments, CUPS is asking which devices the backend offers.
  if (args.empty()) {
    out << device_line("KRLLPT1", backend_default_machine()) << std::endl;
    return exit_code(BackendExit::Ok);
  }
  if (args.size() != 5 && args.size() != 6) {
    err << "Usage: krlbay job-id user title copies options [file]\n";
    return exit_code(BackendExit::Failed);
  }
  const std::optional<std::string> device_uri = environment("DEVICE_URI");
  if (!device_uri) {
    err << "ERROR: krlbay: no DEVICE_URI: CUPS names the queue's device in it\n";
    return exit_code(BackendExit::Failed);
  }
  std::string problem;
  const std::optional<BackendUri> uri = parse_backend_uri(*device_uri, problem);
  if (!uri) {
    err << "ERROR: krlbay: " << problem << "\n";
    // A bad URI returns Stop rather than Failed, because the URI belongs to the queue and every
    // later job would meet it too.
    return exit_code(BackendExit::Stop);
  }
  const std::optional<JobArguments> job = job_arguments(args, err);
  if (!job) return exit_code(BackendExit::Failed);
  try {
    return print_job(*uri, *job, in, err);
  } catch (const machine::MachineInUse& e) {
    err << "ERROR: krlbay: " << e.what() << "\n";
    return exit_code(BackendExit::Retry);
  } catch (const std::exception& e) {
    err << "ERROR: krlbay: " << e.what() << "\n";
    return exit_code(BackendExit::Failed);
  }
}

}  // namespace app
