// A transfer through the null-modem cable for the demo (machine::run_transfer), watched on the USB
// meanwhile: what crossed the bus to and from each adapter, how full the port's receive queue got,
// and, on a terminal, a progress line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string_view>
#include <vector>

#include "app/cli/usb_traffic.h"
#include "machine/serial_stream.h"
#include "platform/vcomm/open_port.h"

namespace app {

class Session;

struct WatchedTransfer {
  machine::TransferResult result;
  AdapterTraffic near;  // the port's adapter
  AdapterTraffic far;   // the adapter at the cable's other end, driven by a second host
  std::size_t queue_peak = 0;  // the most bytes the port's receive queue held
  double wall_seconds = 0;
};

// `out` goes from the port (on adapter `near`) to the far end, `in` the other way.  With a
// `progress` stream (a terminal), the larger direction's progress is drawn on it as it goes.
WatchedTransfer watched_transfer(Session& session, const vcomm::OpenPort& port, std::string_view near,
                                 std::string_view far, std::vector<std::uint8_t> out, std::vector<std::uint8_t> in,
                                 const machine::TransferOptions& options, std::ostream* progress);

}  // namespace app
