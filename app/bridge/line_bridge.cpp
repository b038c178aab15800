#include "app/bridge/line_bridge.h"

#include <vector>

#include "devices/serial_adapter/control_protocol.h"
#include "devices/serial_adapter/scripted_peer.h"

namespace app {
namespace {

// The far end is held back once this much waits to go onto the line, and let go again below the
// low mark: the line runs at the adapter's baud, the far end's program may write much faster.
constexpr std::size_t kHoldAt = 8192;
constexpr std::size_t kReleaseBelow = 2048;
// What the adapter sent and the far end has not read yet; beyond it, the far end is not reading
// and what comes is dropped (said once) rather than kept without bound.
constexpr std::size_t kFarEndBacklogLimit = 1 << 20;
constexpr sim::VTime kReleaseCheck = sim::milliseconds(10);
constexpr std::uint8_t kDeviceLines = devices::kMsrCts | devices::kMsrDsr | devices::kMsrDcd;

}  // namespace

LineBridge::LineBridge(sim::Scheduler& scheduler, devices::ScriptedPeer& peer, ByteLink& link, Say say)
    : scheduler_(scheduler), peer_(peer), link_(link), say_(std::move(say)) {}

LineBridge::~LineBridge() {
  peer_.set_receive_listener({});
  if (release_check_) scheduler_.cancel(*release_check_);
}

void LineBridge::start() {
  peer_.set_receive_listener([this] { to_far_end(); });
  // Until a far end is there, the line looks like a cable with nothing at its end.
  scheduler_.soon([this] { peer_.set_lines(0); });
  link_.start(ByteLink::Events{
      [this] { far_end_up(); },
      [this](const std::string& why) { far_end_down(why); },
      [this](std::span<const std::uint8_t> bytes) { from_far_end(bytes); },
      [this](const std::string& what) { say_(what); },
  });
}

void LineBridge::far_end_up() {
  dropping_ = false;
  scheduler_.soon([this] { peer_.set_lines(kDeviceLines); });
  say_("the far end is there (" + link_.where() + "): the adapter sees DSR, CTS and DCD");
}

void LineBridge::far_end_down(const std::string& why) {
  scheduler_.soon([this] {
    peer_.discard_pending();
    peer_.set_lines(0);
  });
  say_("the far end went away (" + link_.where() + " " + why + "): DSR, CTS and DCD dropped");
}

void LineBridge::from_far_end(std::span<const std::uint8_t> bytes) {
  in_transit_ += bytes.size();
  scheduler_.soon([this, copy = std::vector<std::uint8_t>(bytes.begin(), bytes.end())] {
    in_transit_ -= copy.size();
    peer_.send(copy);
  });
  if (!holding_far_end_ && peer_.pending() + in_transit_ >= kHoldAt) {
    holding_far_end_ = true;
    link_.hold_input(true);
    release_check_ = scheduler_.at(scheduler_.now() + kReleaseCheck, [this] { release_when_sent(); });
  }
}

void LineBridge::release_when_sent() {
  release_check_.reset();
  if (peer_.pending() < kReleaseBelow) {
    holding_far_end_ = false;
    link_.hold_input(false);
    return;
  }
  release_check_ = scheduler_.at(scheduler_.now() + kReleaseCheck, [this] { release_when_sent(); });
}

void LineBridge::to_far_end() {
  const std::vector<std::uint8_t> bytes = peer_.take_received();
  if (!link_.is_up()) return;  // nobody at the far end: the line's characters fall on the floor
  if (link_.backlog() + bytes.size() > kFarEndBacklogLimit) {
    if (!dropping_) say_("the far end is not reading: characters from the adapter are dropped");
    dropping_ = true;
    return;
  }
  dropping_ = false;
  link_.send(bytes);
}

}  // namespace app
