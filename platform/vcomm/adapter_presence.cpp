/*
 * Finds the device node of the adapter behind a COM port name by matching the PortNumber of
 * registry instances under kAdapterKeyParents and resolving the match in the configuration
 * manager's tree; adapter_present checks that a node still has a status.
 */
#include "platform/vcomm/adapter_presence.h"

#include <string>
#include <vector>

#include "platform/vcomm/port_host.h"
#include "platform/vmm/config_manager.h"

namespace vcomm {
namespace {

constexpr std::string_view kEnumPrefix = "Enum\\";
constexpr std::string_view kComPrefix = "COM";

}  // namespace

AdapterLookup find_adapter(std::string_view port_name) {
  AdapterLookup found;
  if (!vmm::ConfigManager::exists() || !port_name.starts_with(kComPrefix)) return found;
  const std::optional<unsigned> number = parse_com_number(port_name.substr(kComPrefix.size()));
  if (!number) return found;
  vmm::ConfigManager& tree = vmm::ConfigManager::current();
  const registry::Registry& registry = tree.registry();
  for (const std::string_view parent : kAdapterKeyParents) {
    const std::string parent_key = "HKEY_LOCAL_MACHINE\\" + std::string(parent);
    for (const std::string& instance : registry.subkeys(parent_key).value_or(std::vector<std::string>{})) {
      const std::optional<registry::Value> value = registry.get(parent_key + "\\" + instance, "PortNumber");
      const std::optional<std::string> text = value ? value->as_string() : std::nullopt;
      if (!text || parse_com_number(*text) != number) continue;
      // Set before the tree lookup, so a caller can tell a port some key claims but whose instance
      // has no node from an unclaimed port.
      found.numbered = true;
      // The path drops the parent's first kEnumPrefix.size() characters and appends the instance:
      // parent Enum\X with instance 0000 gives X\0000.
      const DEVNODE node = tree.find(std::string(parent.substr(kEnumPrefix.size())) + "\\" + instance);
      if (node != 0) {
        found.node = node;
        return found;
      }
    }
  }
  return found;
}

bool adapter_present(DEVNODE node) {
  return vmm::ConfigManager::exists() && vmm::ConfigManager::current().status(node).has_value();
}

}  // namespace vcomm
