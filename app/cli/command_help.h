// Each command's own help: "krlbay COMMAND --help" and "krlbay help COMMAND" print it.
#pragma once

#include <ostream>
#include <string_view>

namespace app {

// The one-line usage, also shown with an option the command does not take.
inline constexpr std::string_view kDemoUsage = "usage: krlbay demo [--log] [--machine DIR]";
inline constexpr std::string_view kRunUsage =
    "usage: krlbay run [--log] [--usb] [--pcap FILE] [--seed N] [--machine DIR] FILE";
inline constexpr std::string_view kSerialUsage =
    "usage: krlbay serial [--machine DIR] [--port COMn] [--line pty|loopback|tcp:HOST:PORT|listen:[HOST:]PORT]\n"
    "                     [--link PATH] [--line-link PATH] [--line-control PATH] [--speed N] [--pcap FILE] [--log]";

inline constexpr std::string_view kUninstallUsage = "usage: krlbay uninstall [--machine DIR]";

void print_demo_help(std::ostream& out);
void print_run_help(std::ostream& out);
void print_serial_help(std::ostream& out);
void print_uninstall_help(std::ostream& out);

}  // namespace app
