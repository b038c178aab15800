// The null-modem part of "krlbay demo", first step: a cable joins two adapters, an application
// opens the COM port of one, and the modem lines of each side show at the other.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "platform/vcomm/open_port.h"

namespace app {

class Session;

// `near` has the COM port `com` ("COM5"); `far` is the adapter at the cable's other end, which a
// second host drives through its USB pipes.  Returns the port, open with 4096-byte queues at
// 115200 baud 8N1, for the steps after this one (which close it).
vcomm::OpenPort cable_tour(Session& session, std::string_view near, std::string_view far, const std::string& com,
                           std::ostream& out);

}  // namespace app
