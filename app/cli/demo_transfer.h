// The file-transfer part of "krlbay demo": a null-modem cable between two adapters, a file
// written through the COM port of one, read at the other by a second host and saved there.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace app {

class Session;

// `near` has the COM port `com` ("COM5"); `far` is the adapter at the cable's other end.
void transfer_tour(Session& session, std::string_view near, std::string_view far, const std::string& com,
                   std::ostream& out);

}  // namespace app
