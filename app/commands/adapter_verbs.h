// Commands that name an adapter first and then what to do with it ("adapter s1 requests",
// "line s1 send ...").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/script/command_table.h"

namespace devices {
class UartFirmware;
}

namespace app {

using AdapterVerb = Action (*)(Session&, Arguments&, const std::string& name);
struct AdapterVerbEntry {
  std::string_view word;
  AdapterVerb run;
};

// Reads the adapter's name (word 0) and the verb (word 1), and hands over to the verb.
Action run_adapter_verb(const std::vector<AdapterVerbEntry>& verbs, std::string_view command, Session& session,
                        Arguments& args);

// The adapter's UART firmware; a script error for an adapter that is not plugged or runs another
// firmware.
devices::UartFirmware& uart_of(Session& session, const std::string& name);

}  // namespace app
