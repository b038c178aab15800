// "krlbay help script": the scenario scripts' language and every command, for reference.
#pragma once

#include <ostream>

namespace app {

void print_script_help(std::ostream& out);

}  // namespace app
