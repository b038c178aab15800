// krlbay print: a file from Linux printed on the simulated PC as a Windows program prints it,
// through the spooler, the port monitor, the printer-port driver, USB, the bridge and the cable.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

namespace app {

// `terminal`: standard output is a terminal (progress is drawn there).  Exit status: 0 when the
// printer took exactly the file, 1 when the job failed or the printer took something else, 2 for
// bad options or a machine that cannot print.
int print_cli(std::span<const std::string_view> args, std::ostream& out, std::ostream& err, bool terminal);

}  // namespace app
