// The file-transfer part of "krlbay demo": a file written through the COM port of one adapter,
// read at the far end of a null-modem cable by a second host and saved there.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "platform/vcomm/open_port.h"

namespace app {

class Session;

// `port` is the open COM port `com` ("COM5") of adapter `near`; `far` is the adapter at the
// cable's other end.  With a `progress` stream (a terminal), the transfer's progress is drawn there.
void transfer_tour(Session& session, const vcomm::OpenPort& port, std::string_view near, std::string_view far,
                   const std::string& com, std::ostream& out, std::ostream* progress);

}  // namespace app
