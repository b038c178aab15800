/*
 * Plugs, finds and resolves printer bridges for scripts, turning each miss or name clash into a
 * ScriptError. Plugging checks a name against both bridges and serial devices, so the two kinds
 * share one set of names. The plug itself runs through compute_on_machine, and the reference it
 * returns is to the machine's own PluggedBridge. printer_of builds on find_bridge and adds the
 * case of a bridge plugged without a printer.
 */
#include "app/commands/bridge_ops.h"

#include "app/commands/machine_thread.h"
#include "app/script/script_error.h"
#include "app/script/session.h"

namespace app {
namespace {

std::string free_default_name(Session& session) {
  machine::Machine& m = session.machine();
  while (true) {
    // The session's counter only grows, so a name skipped because it is taken is never tried
    // again: with the counter at 1 and p2 plugged by hand, the loop tries p2, then returns p3.
    std::string name = "p" + std::to_string(++session.bridges_plugged);
    if (m.find_bridge(name) == nullptr && m.find_serial(name) == nullptr) return name;
  }
}

}  // namespace

machine::PluggedBridge& plug_bridge(Session& session, machine::PrinterBridgeOptions options) {
  machine::Machine& m = session.machine();
  if (options.name.empty()) {
    options.name = free_default_name(session);
  } else if (m.find_bridge(options.name) != nullptr || m.find_serial(options.name) != nullptr) {
    throw ScriptError("a device named '" + options.name + "' is already plugged");
  }
  return *compute_on_machine<machine::PluggedBridge*>(session, "plug", [&m, options] { return &m.plug_bridge(options); });
}

machine::PluggedBridge& find_bridge(Session& session, std::string_view name) {
  machine::PluggedBridge* bridge = session.machine().find_bridge(name);
  if (bridge == nullptr) throw ScriptError("no bridge named '" + std::string(name) + "' is plugged");
  return *bridge;
}

devices::Printer& printer_of(Session& session, std::string_view name) {
  machine::PluggedBridge& bridge = find_bridge(session, name);
  if (bridge.printer == nullptr) {
    throw ScriptError("bridge '" + std::string(name) + "' has no printer on its cable (plugged with printer=none)");
  }
  return *bridge.printer;
}

}  // namespace app
