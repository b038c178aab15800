// Which adapter serves a COM port, as the system's device tree shows it: the adapter whose device
// key gives "PortNumber" the port's number and whose device node is in the Configuration
// Manager's tree.  The node goes when the adapter is unplugged, and node handles are never given
// out again, so a port that holds its adapter's node sees it go even when the adapter comes back.
#pragma once

#include <string_view>

#include "platform/vmm/vmm.h"

namespace vcomm {

struct AdapterLookup {
  DEVNODE node = 0;       // the adapter's node, 0 when no adapter with the port's number is there
  bool numbered = false;  // some adapter's key, plugged or not, gives the port's number
};

// By the port's name ("COM5").  Nothing is known (node 0, not numbered) without a Configuration
// Manager or for a name that is not "COM" and a number.
AdapterLookup find_adapter(std::string_view port_name);
// Whether the node is still in the tree (false without a Configuration Manager).
bool adapter_present(DEVNODE node);

}  // namespace vcomm
