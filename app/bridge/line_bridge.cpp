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
// What the adapter sent and the far end has not read yet: from the high mark on, the far end
// drops its CTS, as a device with a full buffer does, and raises it again below the low mark.
// An adapter that does not heed CTS goes on sending; beyond the limit, what comes is lost (and
// counted) rather than kept without bound.
constexpr std::size_t kCtsDropAt = 16384;
constexpr std::size_t kCtsRaiseBelow = 4096;
constexpr std::size_t kFarEndBacklogLimit = 1 << 20;
constexpr sim::VTime kReleaseCheck = sim::milliseconds(10);
constexpr std::uint8_t kDeviceLines = devices::kMsrCts | devices::kMsrDsr | devices::kMsrDcd;

std::string modem_lines(std::uint8_t lines) {
  std::string text;
  for (const auto& [bit, name] : {std::pair{devices::kMsrDcd, "DCD"}, std::pair{devices::kMsrDsr, "DSR"},
                                  std::pair{devices::kMsrCts, "CTS"}, std::pair{devices::kMsrRi, "RI"}})
    text += std::string(text.empty() ? "" : " ") + name + ((lines & bit) != 0 ? " on" : " off");
  return text;
}

}  // namespace

LineBridge::LineBridge(sim::Scheduler& scheduler, devices::ScriptedPeer& peer, ByteLink& link, Say say)
    : scheduler_(scheduler), peer_(peer), link_(link), say_(std::move(say)) {}

LineBridge::~LineBridge() {
  peer_.set_receive_listener({});
  if (release_check_) scheduler_.cancel(*release_check_);
  if (cts_check_) scheduler_.cancel(*cts_check_);
}

void LineBridge::start() {
  peer_.set_receive_listener([this] { to_far_end(); });
  // Until a far end is there, the line looks like a cable with nothing at its end.
  scheduler_.soon([this] {
    peer_.set_lines(0);
    peer_.set_honours(false, false);
  });
  link_.start(ByteLink::Events{
      [this] { far_end_up(); },
      [this](const std::string& why) { far_end_down(why); },
      [this](std::span<const std::uint8_t> bytes) { from_far_end(bytes); },
      [this](const std::string& what) { say_(what); },
  });
}

void LineBridge::far_end_up() {
  report_lost();
  follow_flow();
  show_lines(kDeviceLines);
  say_("the far end is there (" + link_.where() + "): the adapter sees DSR, CTS and DCD");
}

// What the far end wrote before it went still goes onto the line, as on a wire (a receiver's
// last acknowledgement, written just before it closes).
void LineBridge::far_end_down(const std::string& why) {
  show_lines(0);
  report_lost();
  say_("the far end went away (" + link_.where() + " " + why + "): DSR, CTS and DCD dropped");
}

void LineBridge::set_line(std::uint8_t line, bool on) {
  std::uint8_t lines = on ? static_cast<std::uint8_t>(lines_ | line) : static_cast<std::uint8_t>(lines_ & ~line);
  show_lines(lines);
  say_("the far end's modem lines: " + modem_lines(lines));
}

void LineBridge::show_lines(std::uint8_t lines) {
  lines_ = lines;
  scheduler_.soon([this, lines] { peer_.set_lines(cts_dropped_ ? static_cast<std::uint8_t>(lines & ~devices::kMsrCts) : lines); });
}

// The far end obeys XON/XOFF and RTS only as its own side asked: bytes pass as bytes otherwise.
void LineBridge::follow_flow() {
  const ByteLink::Flow flow = link_.flow();
  if (flow == flow_) return;
  flow_ = flow;
  scheduler_.soon([this, flow] { peer_.set_honours(flow.xon_xoff, flow.rts_as_cts); });
}

void LineBridge::from_far_end(std::span<const std::uint8_t> bytes) {
  // Settings made before these bytes were written apply to them.
  follow_flow();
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
    if (lost_ == 0) say_("the far end is not reading and the adapter does not heed CTS: characters from the adapter are lost");
    lost_ += bytes.size();
    return;
  }
  report_lost();
  link_.send(bytes);
  if (!cts_dropped_ && link_.backlog() >= kCtsDropAt) {
    cts_dropped_ = true;
    peer_.set_lines(static_cast<std::uint8_t>(lines_ & ~devices::kMsrCts));
    cts_check_ = scheduler_.at(scheduler_.now() + kReleaseCheck, [this] { raise_cts_when_read(); });
  }
}

void LineBridge::raise_cts_when_read() {
  cts_check_.reset();
  if (link_.is_up() && link_.backlog() >= kCtsRaiseBelow) {
    cts_check_ = scheduler_.at(scheduler_.now() + kReleaseCheck, [this] { raise_cts_when_read(); });
    return;
  }
  cts_dropped_ = false;
  peer_.set_lines(lines_);
}

void LineBridge::report_lost() {
  if (lost_ == 0) return;
  say_(std::to_string(lost_) + " characters from the adapter were lost: the far end did not read them in time");
  lost_ = 0;
}

}  // namespace app
