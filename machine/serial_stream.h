// The COM port's data path end to end: bytes written through the port (with the port's Write
// function, as an application does, while a thread of its own reads with Read) travel to the far
// end of the adapter's line (its scripted peer, or another host at the far end of a null-modem
// cable), and bytes from the far end travel back, both at once; then what arrived is lined up
// against what was sent.
//
// XON (0x11) and XOFF (0x13) arriving at either end are the line's flow control, not data: they
// are not counted.  The stream's own bytes never include them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "machine/stream_tally.h"
#include "platform/sim/time.h"
#include "platform/vcomm/vcomm.h"

namespace vcomm {
class OpenPort;
}

namespace machine {

class Machine;

struct TransferOptions {
  std::size_t chunk = 1024;   // bytes per Write and per Read call
  sim::VTime read_pause = 0;  // the reader sleeps this long after each Read (a slow reader)
  sim::VTime read_stall = 0;  // the reader stops this long once data first arrived (a reader that stops)
  // A direction whose sender has finished ends when nothing more arrived for this long.
  sim::VTime idle_limit = sim::seconds(2);
};

struct TransferResult {
  StreamTally out;  // from the port to the far end
  StreamTally in;   // from the far end to the port
  sim::VTime elapsed = 0;  // from the start until both directions were complete, or gave up
  // From the start until the last byte of each direction arrived (0 when none did).
  sim::VTime out_time = 0;
  sim::VTime in_time = 0;
  // Bytes the limit kept from leaving their sender, either way (not counted as lost).
  std::uint64_t unsent = 0;
  ULONG errors = 0;  // the port's errors that Read, Write and ClearError handed out, ORed (but CE_TXFULL)
  std::vector<std::uint8_t> far_received;  // what reached the far end, flow control left out

  std::uint64_t lost() const { return out.lost + in.lost; }
  std::uint64_t corrupt() const { return out.corrupt + in.corrupt; }
  // Bytes that arrived intact per second of virtual time, each way.
  double out_rate() const;
  double in_rate() const;
};

// The virtual time a transfer of up to `bytes` each way may take before it gives up on what has
// not arrived, from the options and the line's speed on the adapter's UART.
sim::VTime transfer_time_limit(Machine& machine, std::string_view adapter, std::size_t bytes,
                               const TransferOptions& options);

// Runs the transfer on the calling simulated thread: `out` from the port, `in` from the far end.
// `port` is the open COM port, whose queues Setup has made; `adapter` the adapter it is bound
// to, whose line has its scripted peer, or a null-modem cable to another started adapter, plugged
// in.  The port's time-outs are the transfer's own while it runs and the caller's again
// afterwards.  Whatever earlier commands left on the way is dropped first.  Throws Refused when any
// of that is not so, or when the far host's USB transfers fail.
TransferResult run_transfer(Machine& machine, vcomm::OpenPort& port, std::string_view adapter,
                            std::vector<std::uint8_t> out, const std::vector<std::uint8_t>& in,
                            const TransferOptions& options);

// ---- the stream: pseudo-random bytes each way ----------------------------------------------------

struct StreamOptions {
  std::size_t bytes = 0;  // each way
  std::uint64_t seed = 1;
  TransferOptions transfer;
};

// `count` stream bytes drawn from `seed`, none of them XON or XOFF.
std::vector<std::uint8_t> stream_bytes(std::uint64_t seed, std::size_t count);

sim::VTime stream_time_limit(Machine& machine, std::string_view adapter, const StreamOptions& options);
TransferResult run_stream(Machine& machine, vcomm::OpenPort& port, std::string_view adapter, const StreamOptions& options);

}  // namespace machine
