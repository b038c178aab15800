/*
 * Runs the guided tour behind "krlbay demo". demo_cli reads --help, --log and --machine, takes the
 * machine folder's lock, and builds a Machine whose port host numbers adapters and which installs
 * the package when the folder is new. It then hands that Machine to tour. tour drives one Session
 * through numbered steps in a fixed order: two adapters plugged under fixed registry keys, their
 * descriptors, a port test, unplug and replug, and then the cable, transfer, flow-control, printer
 * and printing steps from the other demo files. The COM5 port that cable_tour returns is shared by
 * the transfer and flow steps and is closed before the printer step.
 */
#include "app/cli/demo.h"

#include <memory>
#include <optional>
#include <string>

#include "app/cli/command_help.h"
#include "app/cli/demo_cable.h"
#include "app/cli/demo_flow.h"
#include "app/cli/demo_port.h"
#include "app/cli/demo_printing.h"
#include "app/cli/demo_printer.h"
#include "app/cli/demo_transfer.h"
#include "app/cli/descriptor_text.h"
#include "app/cli/live_output.h"
#include "app/cli/machine_folder.h"
#include "app/commands/serial_ops.h"
#include "app/script/format.h"
#include "app/script/session.h"
#include "machine/machine_lock.h"

namespace app {
namespace {

// The demo's adapters keep their own registry keys, cleared first so that every run starts alike.
constexpr std::string_view kInstanceA = "KRLBAYDEMO1";
constexpr std::string_view kInstanceB = "KRLBAYDEMO2";

// Builds the registry path of a demo adapter's key. tour deletes both demo keys at this path and
// reads B's PortNumber back from it, so if the keys lived elsewhere the deletes would do nothing
// and B's number would print as "?".
std::string device_key(std::string_view instance) {
  return "HKEY_LOCAL_MACHINE\\Enum\\USB\\VID_0C9E&PID_0200\\" + std::string(instance);
}

// Joins the driver's USB serial device names with ", ". With no devices it prints "(empty)"
// instead of an empty string.
std::string device_list(Session& session) {
  std::string joined;
  for (const std::string& name : usb_serial_devices(session)) joined += (joined.empty() ? "" : ", ") + name;
  return joined.empty() ? "(empty)" : joined;
}

// Any status other than STATUS_SUCCESS is printed through hex8 as its unsigned 32-bit value.
std::string start_text(const machine::PluggedSerialAdapter& adapter) {
  if (adapter.start_status == STATUS_SUCCESS) return "started";
  return "start failed with status " + hex8(static_cast<std::uint32_t>(adapter.start_status));
}

// Holds both descriptor replies of one adapter. Equality compares only the returned bytes and not
// the reported counts, so two adapters of one product compare equal.
struct Descriptors {
  kernel::IoResult device;
  kernel::IoResult config;
  bool operator==(const Descriptors& other) const {
    return device.output == other.device.output && config.output == other.config.output;
  }
};

// Makes two I/O-control calls with no input. The device descriptor gets 18 bytes of output room,
// the standard USB device descriptor length, and the configuration descriptor gets 255. The braced
// list makes the device call run first.
Descriptors read_descriptors(Session& session, std::string_view name) {
  return {io_control(session, name, kIoctlGetDeviceDescriptor, {}, 18),
          io_control(session, name, kIoctlGetConfigDescriptor, {}, 255)};
}

// Prints each call's control code and the byte count it reported. The device descriptor is decoded
// on one line and the configuration descriptor one line per entry.
void show_descriptors(const Descriptors& read, std::ostream& out) {
  out << "     device descriptor (code " << hex(kIoctlGetDeviceDescriptor) << ", " << read.device.information
      << " bytes):\n       " << describe_device_descriptor(read.device.output) << '\n';
  out << "     configuration descriptor (code " << hex(kIoctlGetConfigDescriptor) << ", " << read.config.information
      << " bytes):\n";
  for (const std::string& line : describe_configuration(read.config.output)) out << "       " << line << '\n';
}

// Every step shares this one Session. progress, when not null, gets the live progress of the
// transfer, flow-control and printing steps.
void tour(machine::Machine& m, std::ostream& out, std::ostream* progress) {
  Session session(&m, 1);
  // The registry is kept between runs, so both keys are deleted first. A then has only the number
  // its options give, and B has none and is numbered afresh on every run.
  m.registry().delete_key(device_key(kInstanceA));
  m.registry().delete_key(device_key(kInstanceB));

  out << "\n1. Plug adapter A. Its registry key holds \"PortNumber\" = \"5\", so the serial driver KRLUSB\n"
         "   learns its COM number while starting it.\n";
  machine::SerialAdapterOptions options_a;
  options_a.name = "A";
  options_a.instance = kInstanceA;
  options_a.port_number = "5";
  const auto& a = plug_serial(session, options_a);
  out << "   device object " << device_object_name(session, a) << ", " << start_text(a)
      << "\n   the driver's USB serial device list: " << device_list(session) << '\n';

  out << "\n2. Plug adapter B. Its key holds no number, so the port host numbers it: the lowest COM number\n"
         "   from 3 up that no adapter's key holds, written as its \"PortNumber\" and handed to the driver\n"
         "   (KRLUSB_SetCommPort), so that it keeps the number the next time.\n";
  machine::SerialAdapterOptions options_b;
  options_b.name = "B";
  options_b.instance = kInstanceB;
  const auto& b = plug_serial(session, options_b);
  // B's number is read back from the registry after plugging. A missing or non-string value shows
  // as "?", which makes the port "COM?".
  const std::string number_b =
      m.registry().get(device_key(kInstanceB), "PortNumber").value_or(registry::Value::string("?")).as_string().value_or("?");
  const std::string com_b = "COM" + number_b;
  out << "   device object " << device_object_name(session, b) << ", " << start_text(b) << ", \"PortNumber\" = \""
      << number_b << "\"\n   the driver's USB serial device list: " << device_list(session) << '\n';

  out << "\n3. Ask each adapter for its descriptors through the device I/O-control interface of its\n"
         "   device object (the adapter answers on the USB bus now):\n";
  const Descriptors descriptors_a = read_descriptors(session, "A");
  out << "   COM5 on " << device_object_name(session, a) << ":\n";
  show_descriptors(descriptors_a, out);
  const Descriptors descriptors_b = read_descriptors(session, "B");
  out << "   " << com_b << " on " << device_object_name(session, b) << ": ";
  // When B returns the same bytes as A, only the counts are printed instead of a second decode.
  if (descriptors_b == descriptors_a) {
    out << "the same " << descriptors_b.device.information << " and " << descriptors_b.config.information
        << " bytes (the same product)\n";
  } else {
    out << '\n';
    show_descriptors(descriptors_b, out);
  }

  out << "\n4. An application opens COM5 and sets its line:\n";
  // port_tour opens COM5 itself and closes it again before returning.
  port_tour(session, "A", "COM5", out);

  out << "\n5. Unplug adapter A (surprise removal, then removal). The list now reads: ";
  unplug_serial(session, "A");
  out << device_list(session) << '\n';
  out << "\n6. Plug adapter A back in: its key still holds \"PortNumber\" = \"5\", so it is COM5 again.\n";
  const auto& again = plug_serial(session, options_a);
  out << "   device object " << device_object_name(session, again) << ", " << start_text(again)
      << "\n   the driver's USB serial device list: " << device_list(session) << '\n';

  out << "\n7. Join A and B with a null-modem cable. It crosses the lines: each side's RTS drives the other's\n"
         "   CTS, and its DTR the other's DSR and DCD.\n";
  // The port returned here stays open through steps 8 and 9 and is closed only after flow control.
  const vcomm::OpenPort port = cable_tour(session, "A", "B", "COM5", out);

  out << "\n8. Send a file from COM5 to the second PC:\n";
  transfer_tour(session, port, "A", "B", "COM5", out, progress);

  out << "\n9. Flow control, with a slow reader:\n";
  flow_control_tour(session, port, "A", "B", "COM5", out, progress);
  // Besides closing COM5, this has the port host delete all its port objects before the printer
  // bridge is plugged.
  close_port(session, "COM5", out);

  out << "\n10. Plug a printer bridge (USB 0C9E:0300) with a printer on its cable, and print a file:\n";
  printer_tour(session, out);
  out << "   Bridge P is unplugged again: KRLLPT1 goes with it.\n";
  unplug_serial(session, "P");

  out << "\n11. Printing: the package's port monitor, the spooler's ports and its print jobs.\n";
  printing_tour(m, out, progress);
}

}  // namespace

// --help or -h returns 0 at once, but only if it comes before any bad word. An unknown word, or
// --machine as the last word, returns 2 with the usage. An exception while running returns 1, and
// a finished tour returns 0.
int demo_cli(std::span<const std::string_view> args, std::ostream& out, std::ostream& err, bool out_is_terminal) {
  bool log = false;
  std::optional<std::filesystem::path> folder;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      print_demo_help(out);
      return 0;
    }
    if (args[i] == "--log") {
      log = true;
    } else if (args[i] == "--machine" && i + 1 < args.size()) {
      folder = std::filesystem::path(args[++i]);
    } else {
      const std::string arg(args[i]);
      // A --machine with no word after it lands here, so it gets its own message instead of
      // "unknown option".
      err << "krlbay demo: "
          << (arg == "--machine" ? "--machine needs a folder"
                                 : (arg.starts_with('-') ? "unknown option '" : "unexpected '") + arg + "'")
          << '\n' << kDemoUsage << '\n';
      return 2;
    }
  }
  try {
    if (!folder) folder = default_machine_folder();
    out << "krlbay demo: two USB serial adapters and printer bridges on a simulated Windows 98 PC.\n"
        << "Machine folder: " << folder->string() << " (its registry is kept between runs)\n";
    machine::MachineOptions options{*folder, 1, std::nullopt};
    options.port_host_numbers_adapters = true;
    options.install_package_when_new = true;
    // The lock is declared before the Machine, so the Machine is destroyed first and the lock is
    // released after it, on success and on exceptions alike.
    const machine::MachineLock lock(*folder, "krlbay demo");
    machine::Machine m(options);
    if (log) print_log_lines(m, out);
    // keep_at_most bounds the log the kernel keeps to the kRecentLogLines most recent lines while
    // the long tour runs.
    m.kernel().log().keep_at_most(kRecentLogLines);
    // The log's lines would break into a line that is being rewritten.
    tour(m, out, out_is_terminal && !log ? &out : nullptr);
    // Reached only when every step succeeded. An exception skips the shutdown and goes to the
    // catch.
    m.shut_down();
    out << "\nDone. Scenario scripts drive the same machine line by line (krlbay help script, examples/*.krl);\n"
           "krlbay serial offers its COM port to Linux programs such as picocom (krlbay help serial).\n";
    return 0;
  } catch (const std::exception& e) {
    // Flushes what the tour already wrote, so the error message comes after it when both streams
    // go to one terminal.
    out.flush();
    err << "krlbay demo: " << e.what() << '\n';
    return 1;
  }
}

}  // namespace app
