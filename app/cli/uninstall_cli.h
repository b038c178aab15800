// `krlbay uninstall`: the package's program Uninstall on the machine, with its windows on the
// user's display.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

namespace app {

int uninstall_cli(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace app
