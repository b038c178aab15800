/*
 * Runs `krlbay uninstall`. It parses the options, boots a machine from the given folder or the
 * default one, runs the package's Uninstall program on it with the program's windows and message
 * boxes on the user's display, and then reports what the program left behind and how it ended.
 * parse turns the arguments into UninstallOptions, and uninstall_cli chooses between help and
 * run_windows. run_windows ties the machine, the program and the window front end together, and it
 * saves the registry after the start and after each user action. The exit code is 0 on success and
 * 2 for a bad option or any exception.
 */
#include "app/cli/uninstall_cli.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/cli/command_help.h"
#include "app/cli/machine_folder.h"
#include "machine/machine.h"
#include "machine/uninstall_run.h"
#include "platform/forms/code_page.h"
#include "platform/forms/fltk/message_box.h"
#include "platform/forms/fltk/window_front_end.h"
#include "platform/win32/desktop.h"

namespace app {
namespace {

struct UninstallOptions {
  // Left empty, the command uses default_machine_folder().
  std::optional<std::filesystem::path> machine;
  bool help = false;
};

// nullopt after telling `err` what is wrong.
std::optional<UninstallOptions> parse(std::span<const std::string_view> args, std::ostream& err) {
  UninstallOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      options.help = true;
    } else if (args[i] == "--machine" && i + 1 < args.size()) {
      options.machine = std::filesystem::path(args[++i]);
    } else {
      // Three messages are possible: a dangling --machine, an unknown word starting with '-', or
      // any other word ("unexpected 'x'"). Each is followed by the usage text.
      err << "krlbay uninstall: "
          << (args[i] == "--machine"     ? std::string("--machine needs a folder")
              : args[i].starts_with('-') ? "unknown option '" + std::string(args[i]) + "'"
                                         : "unexpected '" + std::string(args[i]) + "'")
          << "\n" << kUninstallUsage << "\n";
      return std::nullopt;
    }
  }
  return options;
}

int run_windows(const std::filesystem::path& folder, std::ostream& out) {
  machine::MachineOptions machine_options{folder, 1, std::nullopt};
  machine_options.port_host_numbers_adapters = true;
  machine_options.install_package_when_new = true;
  machine::Machine m(machine_options);
  machine::UninstallRun program(m);
  // Message boxes arrive as text in the program's code page. They are converted to UTF-8 before
  // the display shows them, and the box's style is passed through unchanged.
  const char* code_page = program.app().code_page();
  m.desktop().message_box = [code_page](const win32::MessageBoxCall& box) {
    return forms::window::message_box(forms::to_utf8(box.title, code_page), forms::to_utf8(box.text, code_page), box.style);
  };
  // Each thing the person does runs on the program's thread of the machine; the registry is saved
  // after it, so that what the program changed is kept even if krlbay is stopped.
  const auto act = [&m, &program](const std::function<void()>& piece) {
    program.act([piece](forms::Application&) {
      piece();
      return forms::Outcome::Done;
    });
    m.save_registry();
  };
  forms::window::WindowFrontEnd windows(program.app(), act);
  out << "krlbay uninstall: the program Uninstall on the machine in " << folder.string() << std::endl;
  // The registry is saved right after the start, so changes the program made while starting are
  // kept. The window loop runs only if the program has not already ended by then.
  program.start();
  m.save_registry();
  if (!program.ended()) windows.run();

  // The leaks are reported before shut_down, while the program's state can still be read.
  for (const std::string& leak : program.leaks()) out << "the program left behind: " << leak << std::endl;
  if (program.restarted()) {
    out << "Windows restarted: the machine rebooted with its registry and disks kept" << std::endl;
  } else {
    out << "the program ended" << std::endl;
  }
  m.shut_down();
  out << "the machine's registry is saved in " << folder.string() << std::endl;
  return 0;
}

}  // namespace

int uninstall_cli(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  const auto options = parse(args, err);
  if (!options) return 2;
  if (options->help) {
    print_uninstall_help(out);
    return 0;
  }
  try {
    // Any std::exception thrown while the machine runs becomes a message on `err` and exit code 2.
    return run_windows(options->machine ? *options->machine : default_machine_folder(), out);
  } catch (const std::exception& e) {
    err << "krlbay uninstall: " << e.what() << "\n";
    return 2;
  }
}

}  // namespace app
