// The adapter's serial line relayed to a byte link: what the far end sends goes onto the line at
// the adapter's framing, what the adapter sends on the line goes to the far end, and while the
// far end is there the adapter sees a device's modem lines (DSR, CTS, DCD).  The far end is a
// wire: it obeys XON/XOFF and the adapter's RTS only as its own side asked for them, and a far end
// that does not read drops its CTS.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/bridge/byte_link.h"
#include "platform/sim/scheduler.h"

namespace devices {
class ScriptedPeer;
}

namespace app {

using Say = std::function<void(const std::string&)>;

class LineBridge {
 public:
  // `peer` is the device at the far end of the adapter's line, plugged in.
  LineBridge(sim::Scheduler& scheduler, devices::ScriptedPeer& peer, ByteLink& link, Say say);
  ~LineBridge();
  LineBridge(const LineBridge&) = delete;
  LineBridge& operator=(const LineBridge&) = delete;

  void start();
  // Host side: raises or drops one of the modem lines the far end shows the adapter (a
  // devices::kMsr* bit), as a script driving the line asks.
  void set_line(std::uint8_t line, bool on);

 private:
  void far_end_up();
  void far_end_down(const std::string& why);
  void show_lines(std::uint8_t lines);
  void follow_flow();
  void from_far_end(std::span<const std::uint8_t> bytes);
  void to_far_end();
  void release_when_sent();
  void raise_cts_when_read();
  void report_lost();

  sim::Scheduler& scheduler_;
  devices::ScriptedPeer& peer_;
  ByteLink& link_;
  Say say_;
  std::uint8_t lines_ = 0;  // what the far end shows the adapter, CTS aside while it is dropped
  std::optional<ByteLink::Flow> flow_;
  std::size_t in_transit_ = 0;  // handed to the machine, not yet queued at the peer
  bool holding_far_end_ = false;
  std::optional<sim::WorkId> release_check_;
  bool cts_dropped_ = false;  // the far end's backlog is full
  std::optional<sim::WorkId> cts_check_;
  std::uint64_t lost_ = 0;  // characters lost since last told
};

}  // namespace app
