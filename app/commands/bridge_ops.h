// What the runner and the demo do with printer bridges and the printers on their cables, each as
// one call.
#pragma once

#include <string_view>

#include "machine/machine.h"

namespace devices {
class Printer;
}

namespace app {

class Session;

// Plugs a bridge (its name defaults to p1, p2, ...); throws ScriptError for a name in use.
machine::PluggedBridge& plug_bridge(Session& session, machine::PrinterBridgeOptions options);
machine::PluggedBridge& find_bridge(Session& session, std::string_view name);
// The printer on the bridge's cable; a script error when the bridge has none.
devices::Printer& printer_of(Session& session, std::string_view name);

}  // namespace app
