/*
 * Turns the arguments of `krlbay serial` into a SerialOptions, checking each value as it is read
 * and returning the first problem as text instead. Only --help/-h and --log stand alone; every
 * other accepted flag takes the next argument, and a repeated flag keeps its last value. Checks
 * that involve two options run after the loop, so the order of options on the command line does
 * not matter for them.
 */
#include "app/bridge/serial_options.h"

#include <charconv>
#include <cmath>

#include "app/bridge/tcp_link.h"
#include "app/cli/command_help.h"
#include "platform/sim/pace.h"
#include "platform/vcomm/port_host.h"

namespace app {

namespace {

// A TCP port number: 1 to 65535 to connect to; 0 (any free one) too to listen on.
bool valid_port(std::string_view text, unsigned lowest) {
  unsigned value = 0;
  // from_chars into unsigned accepts no sign, and the end check refuses trailing text, so "-1",
  // "+80" and "80x" all fail.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= lowest && value <= 65535;
}

bool valid_line(const std::string& line) {
  if (line == "pty" || line == "loopback") return true;
  if (line.starts_with("tcp:")) {
    const std::optional<TcpAddress> address = parse_tcp_address(line.substr(4));
    return address && valid_port(address->port, 1);
  }
  if (line.starts_with("listen:")) {
    const std::string where = line.substr(7);
    const std::optional<TcpAddress> address = parse_tcp_address(where);
    // A bare port is accepted too, e.g. listen:4000 checks "4000", and there the port may be 0.
    return valid_port(address ? address->port : where, 0);
  }
  return false;
}

// "COM5" in any letter case, or just the number.
std::optional<unsigned> parse_port(std::string_view text) {
  // Strips a leading "com" of any case only when something follows it, so "com5" and "COM5" both
  // become "5"; OR with 0x20 lowercases an ASCII letter.
  if (text.size() > 3 && (text[0] | 0x20) == 'c' && (text[1] | 0x20) == 'o' && (text[2] | 0x20) == 'm')
    text.remove_prefix(3);
  return vcomm::parse_com_number(text);
}

std::optional<double> parse_speed(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // NaN is refused here because every comparison with NaN is false, so the range check below would
  // let it through.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  if (value < sim::Pace::kSlowest || value > sim::Pace::kFastest) return std::nullopt;
  return value;
}

}  // namespace

std::variant<SerialOptions, std::string> parse_serial_options(std::span<const std::string_view> args) {
  SerialOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    if (arg == "--log") {
      options.log = true;
      continue;
    }
    const bool takes_value = arg == "--machine" || arg == "--port" || arg == "--line" || arg == "--link" ||
                             arg == "--line-link" || arg == "--line-control" || arg == "--speed" ||
                             arg == "--pcap";
    if (!takes_value) return "unexpected '" + std::string(arg) + "'";
    // A value-taking flag as the last argument has nothing to take.
    if (i + 1 >= args.size()) return std::string(arg) + " needs a value";
    // ++i consumes the next argument whatever it is, so in `--link --log` the text "--log" becomes
    // the link path.
    const std::string value(args[++i]);
    if (arg == "--machine") {
      // An empty path would make the current folder a machine.
      if (value.empty()) return std::string("--machine wants a folder, not an empty name");
      options.machine = value;
    } else if (arg == "--port") {
      const std::optional<unsigned> number = parse_port(value);
      if (!number) return "--port wants a COM port name such as COM5, not '" + value + "'";
      options.com_number = number;
    } else if (arg == "--line") {
      if (!valid_line(value))
        return "--line wants pty, loopback, tcp:HOST:PORT or listen:[HOST:]PORT (PORT a number up to 65535), not '" +
               value + "'";
      options.line = value;
    } else if (arg == "--link") {
      // --link, --line-link and --line-control paths are taken as given, without checks here.
      options.link = value;
    } else if (arg == "--line-link") {
      options.line_link = value;
    } else if (arg == "--line-control") {
      options.line_control = value;
    } else if (arg == "--speed") {
      const std::optional<double> speed = parse_speed(value);
      if (!speed) return "--speed wants a number above 0 and at most 1000000, not '" + value + "'";
      options.speed = *speed;
    } else {
      options.pcap = value;
    }
  }
  // line defaults to pty, so --line-link without any --line is accepted.
  if (options.line_link && options.line != "pty") return "--line-link goes with --line pty";
  if (options.line_control && options.line == "loopback") return "--line-control needs a far end (not --line loopback)";
  return options;
}

}  // namespace app
