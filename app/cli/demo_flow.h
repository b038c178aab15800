// The flow-control part of "krlbay demo": the far end of the null-modem cable sends faster than
// the application at the COM port reads; the port holds the far end off with XOFF and lets it go
// on with XON, and nothing is lost.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "platform/vcomm/open_port.h"

namespace app {

class Session;

// `port` is the open COM port `com` ("COM5") of adapter `near`; `far` is the adapter at the
// cable's other end.  With a `progress` stream (a terminal), the transfer's progress is drawn there.
void flow_control_tour(Session& session, const vcomm::OpenPort& port, std::string_view near, std::string_view far,
                       const std::string& com, std::ostream& out, std::ostream* progress);

}  // namespace app
