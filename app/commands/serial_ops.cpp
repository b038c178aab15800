/*
 * Each operation resolves a script's name to a plugged serial adapter or printer bridge on the
 * calling thread, throwing ScriptError when nothing by that name is plugged. It then hands the
 * machine-side work to compute_on_machine or run_on_machine as a lambda. That lambda carries its
 * own copies of the name, the input bytes and the other values, not the caller's views.
 * device_object_name walks from the plugged device's PDO to the top of its PnP stack, and
 * plug_result and io_control build on that name. set_comm_port needs the serial driver to be
 * loaded.
 */
#include "app/commands/serial_ops.h"

#include <cstring>

#include "app/commands/machine_thread.h"
#include "app/script/format.h"
#include "app/script/script_error.h"
#include "app/script/session.h"
#include "platform/vcomm/port_host.h"
#include "serial_driver/krlusb.h"

namespace app {
namespace {

// set_comm_port looks the driver up by this name and throws a ScriptError when no driver of this
// name is loaded.
constexpr std::string_view kSerialDriverName = "KRLUSB";

// Bumps the session's counter until the name is free among both adapters and bridges. For example,
// with the counter at 1 and s2 already taken by a script's own name, s2 is tried and skipped, s3
// is returned, and the counter stays at 3.
std::string free_default_name(Session& session) {
  while (true) {
    std::string name = "s" + std::to_string(++session.serial_adapters_plugged);
    if (session.machine().find_serial(name) == nullptr && session.machine().find_bridge(name) == nullptr) return name;
  }
}

// A printer bridge, or the serial adapter (a script error when neither is plugged).
const machine::PluggedDevice& plugged_device(Session& session, std::string_view name) {
  // Bridges are looked up first, so a name held by both a bridge and an adapter resolves to the
  // bridge.
  if (const machine::PluggedBridge* bridge = session.machine().find_bridge(name)) return *bridge;
  return find_serial(session, name);
}

}  // namespace

machine::PluggedSerialAdapter& plug_serial(Session& session, machine::SerialAdapterOptions options) {
  machine::Machine& m = session.machine();
  // Only an explicit name is checked for a clash here, since a default name is already free of
  // both kinds.
  if (options.name.empty()) {
    options.name = free_default_name(session);
  } else if (m.find_serial(options.name) != nullptr) {
    throw ScriptError("an adapter named '" + options.name + "' is already plugged");
  }
  // The lambda captures the options by value, so the name chosen above goes with them to the
  // machine.
  return *compute_on_machine<machine::PluggedSerialAdapter*>(session, "plug",
                                                             [&m, options] { return &m.plug_serial(options); });
}

machine::PluggedSerialAdapter& find_serial(Session& session, std::string_view name) {
  machine::PluggedSerialAdapter* adapter = session.machine().find_serial(name);
  if (adapter == nullptr) throw ScriptError("no adapter named '" + std::string(name) + "' is plugged");
  return *adapter;
}

std::string device_object_name(Session& session, const machine::PluggedDevice& plugged) {
  // A device with no PDO has no stack, and io_control turns this empty name into a ScriptError.
  if (plugged.pdo == nullptr) return "";
  kernel::Kernel& k = session.machine().kernel();
  return k.device_name(k.pnp().top_of_stack(plugged.pdo));
}

std::string plug_result(Session& session, const machine::PluggedDevice& plugged) {
  std::string result = plugged.name + " " + device_object_name(session, plugged);
  // Only a failed start adds its status, as eight hex digits.
  if (plugged.start_status != STATUS_SUCCESS) {
    result += " start=" + hex8(static_cast<std::uint32_t>(plugged.start_status));
  }
  return result;
}

NTSTATUS unplug_serial(Session& session, std::string_view name) {
  machine::Machine& m = session.machine();
  // The name is copied into a std::string so the lambda holds no view of the caller's text;
  // plugged_device has already thrown if nothing by that name is plugged.
  const std::string adapter = plugged_device(session, name).name;
  return compute_on_machine<NTSTATUS>(session, "unplug", [&m, adapter] { return m.unplug(adapter); });
}

NTSTATUS pnp_request(Session& session, std::string_view name, UCHAR minor) {
  machine::Machine& m = session.machine();
  const std::string adapter = plugged_device(session, name).name;
  return compute_on_machine<NTSTATUS>(session, "pnp", [&m, adapter, minor] { return m.pnp(adapter, minor); });
}

kernel::IoResult io_control(Session& session, std::string_view name, ULONG code, std::span<const std::uint8_t> input,
                            ULONG output_length) {
  const std::string device = device_object_name(session, plugged_device(session, name));
  if (device.empty()) throw ScriptError("adapter '" + std::string(name) + "' has no device object");
  kernel::Kernel& k = session.machine().kernel();
  return compute_on_machine<kernel::IoResult>(
      session, "ioctl", [&k, device, code, data = std::vector<std::uint8_t>(input.begin(), input.end()), output_length] {
        return k.device_io_control(device, code, data, output_length);
      });
}

std::vector<std::string> usb_serial_devices(Session& session) {
  // This call only makes a session with no machine throw; the list itself is read straight from
  // the driver's globals.
  session.machine();
  std::vector<std::string> names;
  if (krlusb::pUsbCom == nullptr) return names;
  // The head node is skipped: only the nodes after it are listed.
  for (const krlusb::_UsbComDevice* node = krlusb::pUsbCom->Next; node != nullptr; node = node->Next) {
    // strnlen stops at the array's size, so a name with no terminating zero is cut there.
    names.emplace_back(node->cpPortName, strnlen(node->cpPortName, sizeof node->cpPortName));
  }
  return names;
}

void set_comm_port(Session& session, unsigned com_number) {
  kernel::Kernel& k = session.machine().kernel();
  const PDRIVER_OBJECT driver = k.find_driver(kSerialDriverName);
  if (driver == nullptr) throw ScriptError("the serial driver is not loaded");
  // The number is packed on this thread, and the lambda captures only the resulting LONG.
  const LONG packed = vcomm::packed_decimal(com_number);
  run_on_machine(session, "setcommport",
                 [&k, driver, packed] { k.call_into(driver, [packed] { krlusb::KRLUSB_SetCommPort(packed); }); });
}

}  // namespace app
