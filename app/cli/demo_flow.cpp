/*
 * Runs the demo's flow-control step on the port that cable_tour left open. It reads back the
 * driver's own XOFF limit, prints the plan, and then has the far adapter send 16 KiB while the
 * near application reads slowly. Finally it prints the XOFF and XON counts, the queue's peak and
 * the received bytes that matched, were lost or were corrupt.
 */
#include "app/cli/demo_flow.h"

#include "app/cli/demo_port.h"
#include "app/cli/figures.h"
#include "app/cli/watched_transfer.h"
#include "app/script/session.h"
#include "machine/serial_stream.h"

namespace app {
namespace {

// Four times the 4096-byte receive queue that cable_tour sets up, so the sender outruns the reader
// and the queue nears full.
constexpr std::size_t kBytes = 16 * 1024;
constexpr std::size_t kReadBytes = 256;
constexpr sim::VTime kReadPause = sim::milliseconds(100);

}  // namespace

void flow_control_tour(Session& session, const vcomm::OpenPort& port, std::string_view near, std::string_view far,
                       const std::string& com, std::ostream& out, std::ostream* progress) {
  // The driver keeps its own flow limits, whatever an application asks for: read them back.
  vcomm::OpenPort call_handle = port;
  _DCB dcb{};
  call_port(session, call_handle, &_PortFunctions::pPortGetCommState, &dcb);
  // XOFF goes out once the queue holds queue - XoffLim bytes. With the 4096-byte queue and an
  // XoffLim of 512, for example, that is 3584 bytes.
  const ULONG queue = port.block()->QInSize;
  out << "   the second PC sends " << kBytes << " bytes to " << com << ", where the application reads only "
      << kReadBytes << " bytes\n   every " << sim::to_milliseconds(kReadPause) << " ms. When the receive queue is within "
      << dcb.XoffLim << " bytes of full (" << queue - dcb.XoffLim << " of its " << queue
      << "),\n   KRLUSB sends XOFF through adapter " << near
      << " and the second PC stops; once the application has\n   caught up, XON lets it go on.\n";

  // 256 bytes per read with a 100 ms pause gives the reader at most about 2560 bytes/s. At 115200
  // baud 8N1, ten bits a byte, the line delivers about 11520 bytes/s.
  machine::TransferOptions options;
  options.chunk = kReadBytes;
  options.read_pause = kReadPause;
  const WatchedTransfer watched =
      watched_transfer(session, port, near, far, {}, machine::stream_bytes(1, kBytes), options, progress);
  const machine::TransferResult& result = watched.result;
  out << "   XOFF sent " << watched.near.xoff_sent << " times, XON " << watched.near.xon_sent
      << " times; the queue never held more than " << watched.queue_peak << " bytes\n"
      << "   " << com << " read " << result.in.matched << " bytes, lost " << result.in.lost << ", corrupt "
      << result.in.corrupt << "; " << fixed(static_cast<double>(result.in_time) / sim::kTicksPerSecond, 2)
      << " s of virtual time, " << fixed(result.in_rate(), 0) << " bytes/s\n";
}

}  // namespace app
