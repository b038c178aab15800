/*
 * Prints the general help text and sends `krlbay help TOPIC` to the topic printers. The overview
 * is two raw strings around the default machine folder's path, and help_cli turns the words after
 * "help" into an exit status.
 */
#include "app/cli/help.h"

#include <exception>

#include "app/cli/command_help.h"
#include "app/cli/machine_folder.h"
#include "app/cli/script_help.h"

namespace app {

void print_overview(std::ostream& out) {
  out << R"(krlbay - a simulated Windows 98 PC with KRL USB serial adapters and their driver.

krlbay runs a Windows 98 PC in software: its USB host controller, the KRL device-bay adapters plugged
into it, and the serial driver KRLUSB that gives each adapter a COM port.  Everything runs on a
virtual clock, so a run that waits for seconds takes milliseconds, and the same seed always gives
the same result.  Watch the demo, drive the PC with scenario scripts, or lend its COM port to Linux
programs.

Commands:
  krlbay demo [--log] [--machine DIR]
      A guided tour of the serial side: COM numbers, line settings, modem lines, a file through a
      null-modem cable and flow control, step by step (it takes a moment).
  krlbay run [--log] [--usb] [--pcap FILE] [--seed N] [--machine DIR] FILE
      Runs a scenario script (FILE, or - for standard input); exit status 0 when every check held.
  krlbay serial [--machine DIR] [--port COMn] [--line pty|loopback|tcp:HOST:PORT|listen:[HOST:]PORT]
                [--link PATH] [--line-link PATH] [--speed N] [--pcap FILE] [--log]
      Offers the simulated COM port to Linux programs as a pseudo-terminal (e.g. for picocom,
      minicom, screen, socat, pyserial); the adapter's line goes to a second pseudo-terminal, a
      loopback plug or a TCP connection.  Runs in real time (--speed N: N times faster) until Ctrl-C.
  krlbay soak [--seeds N] [--seed S] [--print]
      Runs generated scenarios in which pipes stall, requests never answer and adapters vanish at
      random moments, each seed on a fresh machine; a failure prints its seed and its script, which
      krlbay run --seed S replays.  --print shows a seed's script.
  krlbay uninstall [--machine DIR]
      The package's program Uninstall with its windows on your display: remove models, or change
      and remove the COM numbers of the serial adapters.
  krlbay help [script|demo|run|serial|uninstall]
      This overview; the script language with every command; one command's options.
  Each command also takes --help.

Examples:
  krlbay demo
  krlbay run examples/flow_control.krl
  echo 'plug serial portnumber=5
  devices => COM5' | krlbay run -
  krlbay serial --line loopback --link /tmp/com5   then   picocom -b 115200 /tmp/com5

The default machine, made on first use, is the folder
  )";
  // When the default folder cannot be worked out, the reason is printed in its place and the rest
  // of the overview still follows.
  try {
    out << default_machine_folder().string();
  } catch (const std::exception& e) {
    out << "(none here: " << e.what() << ")";
  }
  // The raw string starts with a line break, ending the line that holds the folder.
  out << R"(
($XDG_DATA_HOME/krlbay/default, or ~/.local/share/krlbay/default).  demo and serial use it unless
given --machine DIR; its registry, the adapters' COM numbers included, is kept between runs.  run
starts a fresh machine each time.

Read more: `krlbay help script` for the script language and every command, examples/*.krl for
scenarios to start from, README.md for building, testing and the layout of the sources.
)";
}

int help_cli(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  // No topic prints the overview and returns 0.
  if (args.empty()) {
    print_overview(out);
  } else if (args.size() > 1) {
    err << "krlbay help: one topic at a time (script, demo, run, serial or uninstall)\n";
    return 2;
  } else if (args.front() == "script") {
    print_script_help(out);
  } else if (args.front() == "demo") {
    print_demo_help(out);
  } else if (args.front() == "run") {
    print_run_help(out);
  } else if (args.front() == "serial") {
    print_serial_help(out);
  } else if (args.front() == "uninstall") {
    print_uninstall_help(out);
  } else {
    // An unknown topic is reported on err along with the known ones, also with status 2; every
    // topic that is printed returns 0.
    err << "krlbay help: no help on '" << args.front() << "' (topics: script, demo, run, serial, uninstall)\n";
    return 2;
  }
  return 0;
}

}  // namespace app
