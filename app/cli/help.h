// What "krlbay", "krlbay help", "krlbay --help" and "krlbay -h" print: an overview for newcomers,
// and the help topics behind it.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

namespace app {

void print_overview(std::ostream& out);

// `args` are the words after "help": none for the overview, or one topic (script, demo, run,
// serial).  Returns the exit status: 2 for a topic it does not know.
int help_cli(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace app
