/*
 * Builds the runner's command table by having each group add its commands in turn. Ending a
 * session is handed to the device-handle group, which closes what the script's program left open.
 */
#include "app/commands/commands.h"

#include "app/commands/dev_session.h"

namespace app {

CommandTable script_commands() {
  CommandTable table;
  add_core_commands(table);
  add_after_command(table);
  add_serial_commands(table);
  add_adapter_commands(table);
  add_line_commands(table);
  add_port_commands(table);
  add_port_data_commands(table);
  add_port_status_commands(table);
  add_stream_command(table);
  add_bridge_commands(table);
  add_printer_commands(table);
  add_dev_commands(table);
  add_power_command(table);
  add_print_commands(table);
  add_system_command(table);
  add_desktop_commands(table);
  add_uninstall_commands(table);
  add_install_monitor_command(table);
  return table;
}

void finish_session(Session& session) { finish_dev_session(session); }

}  // namespace app
