// What the printer-bridge commands share with other groups' commands: the `plug bridge` form of
// plug, and the printer's device ID as scripts write it.
#pragma once

#include <optional>
#include <string>

#include "app/script/command_table.h"

namespace app {

// plug bridge [as=NAME] [instance=TEXT] [printer=on|off|none] [id=TEXT|none]
Action plug_bridge_command(Session& session, Arguments& args);

// A printer's IEEE 1284 device ID as a script gives it: text, or the bare word none for a printer
// without one.
std::optional<std::string> device_id_text(const std::string& word);

}  // namespace app
