// The COM port part of "krlbay demo": an application opens an adapter's COM port, sets its line,
// and sees the modem lines of the device at the far end.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "app/commands/machine_thread.h"
#include "platform/vcomm/open_port.h"

namespace app {

class Session;

// Runs on the adapter named `adapter`, whose COM port is `com` ("COM5").
void port_tour(Session& session, std::string_view adapter, const std::string& com, std::ostream& out);

// Closes the open COM port `com` through the serial stack, and has the port host delete its object.
void close_port(Session& session, const std::string& com, std::ostream& out);

// One port function on a machine thread, inside the driver.
template <class... Params, class... Args>
BOOL call_port(Session& session, vcomm::OpenPort& port, BOOL (*_PortFunctions::*slot)(_PORTDATA*, Params...),
               Args... args) {
  return compute_on_machine<BOOL>(session, "port function", [&port, slot, args...] { return port.call(slot, args...); });
}

}  // namespace app
