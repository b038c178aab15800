// The script commands, by group.  A new group adds its function here and to script_commands().
#pragma once

#include "app/script/command_table.h"

namespace app {

void add_core_commands(CommandTable& table);    // sleep, expect-log, reg
void add_after_command(CommandTable& table);    // after DURATION COMMAND
void add_serial_commands(CommandTable& table);  // plug, unplug, pnp, devices, setcommport, ioctl
void add_adapter_commands(CommandTable& table);  // adapter
void add_line_commands(CommandTable& table);     // line
// createport, deleteall, open, close, setcommstate, getcommstate, eventmask, events, notify,
// readcallback, writecallback, notifications, field
void add_port_commands(CommandTable& table);
// setup, timeouts, write, read, transmitchar, queuestatus, purge
void add_port_data_commands(CommandTable& table);
// clearerror, geterror, properties, escape, modemstatus
void add_port_status_commands(CommandTable& table);
// stream
void add_stream_command(CommandTable& table);
// install, floppy, uninstall, ui, file, reboot, answer
void add_desktop_commands(CommandTable& table);
// uninstall, ui
void add_uninstall_commands(CommandTable& table);
// install-monitor (the package's setup registering the port monitor)
void add_install_monitor_command(CommandTable& table);

// bridge (plug bridge is in add_serial_commands' plug)
void add_bridge_commands(CommandTable& table);
// printer
void add_printer_commands(CommandTable& table);
// dev (a program's device handles)
void add_dev_commands(CommandTable& table);
// power
void add_power_command(CommandTable& table);
// ports, deleteport, print, job, readport, printerdata
void add_print_commands(CommandTable& table);
// system (the version, USB stack, locale and tick count the programs see)
void add_system_command(CommandTable& table);

// The script has ended: what its commands left running in the machine (a program's handles) is
// ended while the machine still runs.
void finish_session(Session& session);

// Every command the runner knows.
CommandTable script_commands();

}  // namespace app
