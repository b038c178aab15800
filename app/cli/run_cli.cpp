/*
 * Implements "krlbay run". It parses the options, opens the script file or standard input, and
 * runs the script against a machine booted from the --machine folder or from a temporary folder
 * that lasts only for the run. run_on holds the folder's lock, boots the machine, wires up the
 * optional log and USB output, and runs the script in a Session. It then ends the script's program
 * and shuts the machine down, turning each failure into an error line and kExitError.
 */
#include "app/cli/run_cli.h"

#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/cli/command_help.h"
#include "app/cli/live_output.h"
#include "app/cli/machine_folder.h"
#include "app/commands/commands.h"
#include "app/commands/desktop_session.h"
#include "app/script/runner.h"
#include "app/script/script_error.h"
#include "app/script/session.h"
#include "app/script/values.h"
#include "machine/machine.h"
#include "machine/machine_lock.h"

namespace app {
namespace {

struct RunOptions {
  bool log = false;
  bool usb = false;
  std::optional<std::filesystem::path> pcap;
  std::uint64_t seed = 1;
  std::optional<std::filesystem::path> machine;
  std::optional<std::string> file;
  bool help = false;  // show the options and do nothing else
};

// --help returns at once, skipping later arguments and the check for a script. A lone "-" is taken
// as the file (standard input), because only arguments longer than one character starting with '-'
// are options.
RunOptions parse_options(std::span<const std::string_view> args) {
  RunOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    const auto value = [&]() -> std::string_view {
      // This catches an option that needs a value but comes last.
      if (i + 1 == args.size()) throw ScriptError(std::string(arg) + " needs a value");
      return args[++i];
    };
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      return options;
    }
    if (arg == "--log") {
      options.log = true;
    } else if (arg == "--usb") {
      options.usb = true;
    } else if (arg == "--pcap") {
      options.pcap = std::filesystem::path(value());
    } else if (arg == "--seed") {
      options.seed = parse_number(value());
    } else if (arg == "--machine") {
      options.machine = std::filesystem::path(value());
    } else if (arg.size() > 1 && arg.front() == '-') {
      throw ScriptError("unknown option '" + std::string(arg) + "'");
    } else if (options.file) {
      throw ScriptError("one script at a time ('" + *options.file + "' and '" + std::string(arg) + "')");
    } else {
      options.file = std::string(arg);
    }
  }
  if (!options.file) throw ScriptError("which script? (FILE, or - for standard input)");
  return options;
}

int run_on(const std::filesystem::path& folder, const RunOptions& options, std::istream& script, std::ostream& out) {
  UsbPrinter usb_printer(out);  // outlives the machine that reports to it
  // Held through pointers so that both can be built inside the try yet live for the whole
  // function. They are destroyed in reverse order, so the machine goes before the lock.
  std::unique_ptr<machine::MachineLock> lock;
  std::unique_ptr<machine::Machine> m;
  try {
    lock = std::make_unique<machine::MachineLock>(folder, "krlbay run");
    machine::MachineOptions machine_options{folder, options.seed, options.pcap};
    // A machine folder of the user's own gets the package when it is new; a run's temporary
    // machine starts bare, for the script to set up.
    machine_options.install_package_when_new = options.machine.has_value();
    m = std::make_unique<machine::Machine>(machine_options);
  } catch (const machine::MachineInUse& e) {
    out << "error: " << e.what() << std::endl;
    return kExitError;
  } catch (const std::exception& e) {
    out << "error: the machine did not start: " << e.what() << std::endl;
    return kExitError;
  }
  if (options.log) print_log_lines(*m, out);
  if (options.usb) usb_printer.watch(*m);
  Session session(m.get(), options.seed);
  desktop_session(session);  // every message box of the run is answered from the script
  session.log_since_expect = std::make_unique<LogSinceLook>(m->kernel().log());
  m->kernel().log().keep_at_most(kRecentLogLines);
  // The script's status stands unless ending its program or shutting down fails.
  int status = run_script(script, script_commands(), session, out);
  try {
    finish_session(session);
  } catch (const std::exception& e) {
    out << "error: the script's program did not end: " << e.what() << std::endl;
    status = kExitError;
  }
  try {
    m->shut_down();
  } catch (const std::exception& e) {
    out << "error: the machine did not shut down cleanly: " << e.what() << std::endl;
    return kExitError;
  }
  return status;
}

}  // namespace

int run_cli(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  RunOptions options;
  try {
    options = parse_options(args);
  } catch (const ScriptError& e) {
    err << "krlbay run: " << e.what() << '\n' << kRunUsage << '\n';
    return kExitError;
  }
  if (options.help) {
    print_run_help(out);
    return 0;
  }
  std::ifstream file;
  if (*options.file != "-") {
    std::error_code ignored;
    if (std::filesystem::is_directory(*options.file, ignored)) {
      err << "krlbay run: '" << *options.file << "' is a folder, not a script\n";
      return kExitError;
    }
    file.open(*options.file);
    if (!file) {
      err << "krlbay run: cannot read '" << *options.file << "'\n";
      return kExitError;
    }
  }
  // "-" reads standard input, and `file` then stays unopened.
  std::istream& script = *options.file == "-" ? std::cin : file;
  try {
    if (options.machine) return run_on(*options.machine, options, script, out);
    // The temporary folder is removed only after run_on has shut the machine down and returned.
    TemporaryFolder folder;
    return run_on(folder.path(), options, script, out);
  } catch (const std::filesystem::filesystem_error& e) {
    err << "krlbay run: " << e.what() << '\n';
    return kExitError;
  }
}

}  // namespace app
