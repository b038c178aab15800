// The command line of `krlbay serial`.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace app {

struct SerialOptions {
  std::optional<std::filesystem::path> machine;
  std::optional<unsigned> com_number;       // --port COMn
  std::string line = "pty";                 // pty, loopback, tcp:HOST:PORT or listen:[HOST:]PORT
  std::optional<std::filesystem::path> link;
  std::optional<std::filesystem::path> line_link;
  std::optional<std::filesystem::path> line_control;  // a named pipe that drives the far end's modem lines
  double speed = 1.0;
  std::optional<std::filesystem::path> pcap;
  bool log = false;
  bool help = false;
};


// The options, or the message that says what is wrong with them.
std::variant<SerialOptions, std::string> parse_serial_options(std::span<const std::string_view> args);

}  // namespace app
