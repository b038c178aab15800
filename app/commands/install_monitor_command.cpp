// install-monitor: the package's setup registers the port monitor with the spooler, its message
// boxes answered from the script's queue.
#include <string>

#include "app/commands/commands.h"
#include "app/commands/desktop_session.h"
#include "app/commands/machine_thread.h"
#include "app/script/script_error.h"
#include "app/script/session.h"
#include "machine/machine.h"
#include "machine/monitor_setup.h"

namespace app {
namespace {

Action install_monitor_command(Session& session, Arguments&) {
  return [&session] {
    desktop_session(session);
    message_boxes(session);
    machine::Machine& m = session.machine();
    const machine::MonitorSetup setup = compute_on_machine<machine::MonitorSetup>(
        session, "install-monitor", [&m] { return machine::install_port_monitor(m); });
    if (!setup.leaks.empty()) throw ScriptError("the setup program ended with " + setup.leaks.front());
    return "result=" + std::to_string(setup.result) + message_boxes(session);
  };
}

}  // namespace

void add_install_monitor_command(CommandTable& table) {
  table.add({"install-monitor", "install-monitor", install_monitor_command});
}

}  // namespace app
