/*
 * Picks the registry instance and COM number for the adapter, then plugs it into the machine on
 * the machine's own thread under a time limit. Afterwards it reads back the COM number that the
 * registry holds for that instance. Lookups of PortNumber under kAdapters serve twice: before
 * plugging, to find an instance already holding the asked number, and after it, to learn the
 * number actually given.
 */
#include "app/bridge/serial_adapter_choice.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include "machine/machine.h"

namespace app {
namespace {

constexpr std::string_view kAdapters = "HKEY_LOCAL_MACHINE\\Enum\\USB\\VID_0C9E&PID_0200";
constexpr std::string_view kOwnInstance = "KRLBAYSERIAL";
constexpr std::string_view kAdapterName = "serial";

std::optional<std::string> port_number_of(machine::Machine& m, const std::string& instance) {
  const auto value = m.registry().get(std::string(kAdapters) + "\\" + instance, "PortNumber");
  return value ? value->as_string() : std::nullopt;
}

std::optional<std::string> instance_holding(machine::Machine& m, unsigned number) {
  const auto instances = m.registry().subkeys(kAdapters);
  if (!instances) return std::nullopt;
  for (const std::string& instance : *instances)
    if (port_number_of(m, instance) == std::to_string(number)) return instance;
  return std::nullopt;
}

}  // namespace

AdapterChoice choose_serial_adapter(machine::Machine& m, std::optional<unsigned> com_number) {
  machine::SerialAdapterOptions options;
  options.name = kAdapterName;
  if (com_number) {
    const std::optional<std::string> holder = instance_holding(m, *com_number);
    // When no instance holds the number, the fresh instance name carries it, e.g. COM 7 gives
    // KRLBAYSERIAL7, so different numbers get different keys.
    options.instance = holder.value_or(std::string(kOwnInstance) + std::to_string(*com_number));
    options.port_number = std::to_string(*com_number);
  } else {
    options.instance = kOwnInstance;
  }
  // The thread may outlive this call when it misses the time limit, so it shares its result.
  auto status = std::make_shared<NTSTATUS>(STATUS_UNSUCCESSFUL);
  const bool done = m.run("plug", [&m, options, status] { *status = m.plug_serial(options).start_status; });
  if (!done || *status != STATUS_SUCCESS) throw std::runtime_error("the adapter did not start");
  // Read after the start because, without --port, the number is one the port host assigned and
  // exists only in the registry.
  const std::optional<std::string> number = port_number_of(m, options.instance);
  if (!number) throw std::runtime_error("the adapter started without a COM number");
  return AdapterChoice{options.name, "COM" + *number};
}

}  // namespace app
