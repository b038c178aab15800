// `krlbay serial`: the machine's COM port offered to Linux programs as a pseudo-terminal, in real
// time, until Ctrl-C.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

namespace app {

int serial_cli(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace app
