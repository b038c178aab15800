// The adapter's serial line relayed to a byte link: what the far end sends goes onto the line at
// the adapter's framing, what the adapter sends on the line goes to the far end, and while the
// far end is there the adapter sees a device's modem lines (DSR, CTS, DCD).
#pragma once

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

 private:
  void far_end_up();
  void far_end_down(const std::string& why);
  void from_far_end(std::span<const std::uint8_t> bytes);
  void to_far_end();
  void release_when_sent();

  sim::Scheduler& scheduler_;
  devices::ScriptedPeer& peer_;
  ByteLink& link_;
  Say say_;
  std::size_t in_transit_ = 0;  // handed to the machine, not yet queued at the peer
  bool holding_far_end_ = false;
  std::optional<sim::WorkId> release_check_;
  bool dropping_ = false;  // the far end stopped reading and its backlog is full
};

}  // namespace app
