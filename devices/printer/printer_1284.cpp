// The printer's IEEE 1284 side: what it does when the host's lines change, and what its status
// lines say in each phase.
#include <algorithm>
#include <utility>

#include "devices/printer/printer.h"
#include "devices/printer/status_lines.h"
#include "platform/sim/scheduler.h"

namespace devices {
namespace {

using ieee1284::HostLines;
using ieee1284::Phase;

sim::VTime clock_now() { return sim::Scheduler::exists() ? sim::Scheduler::current().now() : 0; }

bool fell(bool before, bool after) { return before && !after; }
bool rose(bool before, bool after) { return !before && after; }

// A nibble on the status lines: bit 0 on nFault, 1 on Select, 2 on PError, 3 on Busy; nAck low
// clocks it.
std::uint8_t nibble_status(std::uint8_t nibble) {
  return static_cast<std::uint8_t>(((nibble & 1) != 0 ? kStatusNFault : 0) | ((nibble & 2) != 0 ? kStatusSelect : 0) |
                                   ((nibble & 4) != 0 ? kStatusPError : 0) | ((nibble & 8) != 0 ? 0 : kStatusNotBusy));
}

// Events 23 and 24: Busy high, nFault high, nAck low.
constexpr std::uint8_t kTerminationAnswer = kStatusSelect | kStatusNFault;
// Event 2: PError, Select and nFault high, nAck low.
constexpr std::uint8_t kNegotiationAnswer = kStatusPError | kStatusSelect | kStatusNFault;

}  // namespace

std::uint8_t Printer::status() {
  settle();
  if (!powered_) return kStatusOff;
  switch (phase_) {
    case Phase::Compatibility: return panel_status();
    case Phase::EcpForward: return ecp_idle_status(false);
    case Phase::EcpReverse: return ecp_idle_status(true);
    case Phase::Nibble: return held_status_.value_or(nibble_idle_status());
    // Events 26 and 27 give the compatibility-mode lines back, nAck high.
    case Phase::Terminating: return held_status_.value_or(static_cast<std::uint8_t>(panel_status() | kStatusNAck));
    case Phase::Negotiating: break;
  }
  return held_status_.value_or(panel_status());
}

// ECP idle: PeriphAck low, PeriphClk high, XFlag high, nAckReverse high going forward and low in
// reverse, nPeriphRequest low while the printer has something to send.
std::uint8_t Printer::ecp_idle_status(bool reverse) const {
  return static_cast<std::uint8_t>(kStatusNotBusy | kStatusNAck | kStatusSelect | (reverse ? 0 : kStatusPError) |
                                   (reply_.empty() ? kStatusNFault : 0));
}

// Nibble-mode reverse idle: XFlag high for the device ID (low for plain nibble mode), nDataAvail
// low while there is more to send.
std::uint8_t Printer::nibble_idle_status() const {
  const auto& source = device_id_mode_ ? nibble_data_ : reply_;
  return static_cast<std::uint8_t>(kStatusNotBusy | kStatusNAck | (device_id_mode_ ? kStatusSelect : 0) |
                                   (source.empty() ? kStatusNFault : 0));
}

std::optional<sim::VTime> Printer::next_answer() {
  settle();
  if (answers_.empty()) return std::nullopt;
  return answers_.front().at;
}

Phase Printer::phase() {
  settle();
  return phase_;
}

std::vector<int> Printer::take_events() {
  settle();
  return std::exchange(events_, {});
}

void Printer::reply(std::span<const std::uint8_t> bytes) {
  reply_.insert(reply_.end(), bytes.begin(), bytes.end());
  changed();
}

void Printer::settle() {
  const sim::VTime now = clock_now();
  while (!answers_.empty() && answers_.front().at <= now) {
    Answer& a = answers_.front();
    phase_ = a.phase;
    held_status_ = a.status;
    events_.insert(events_.end(), a.events.begin(), a.events.end());
    answers_.pop_front();
  }
}

Phase Printer::coming_phase() const { return answers_.empty() ? phase_ : answers_.back().phase; }

// Answers land in order, each its latency after the host's event (or after the answer before it,
// if the printer is still busy with that one).  A printer that never answers only watches.
void Printer::answer(std::optional<std::uint8_t> lines, Phase phase, std::vector<int> events, bool at_once) {
  if (latency_ == Latency::Never && !at_once) return;
  const sim::VTime start = answers_.empty() ? clock_now() : std::max(clock_now(), answers_.back().at);
  const sim::VTime delay = at_once ? 0 : latency_ == Latency::Slow ? kSlowLatency : kNormalLatency;
  answers_.push_back({start + delay, lines, phase, std::move(events)});
}

void Printer::forget_mode() {
  answers_.clear();
  phase_ = Phase::Compatibility;
  held_status_.reset();
  strobed_ = mode_answered_ = ecp_setup_ = reversed_ = device_id_mode_ = high_nibble_ = false;
  nibble_data_.clear();
}

// ---- the host's events ---------------------------------------------------------------------------

void Printer::host_changed(const HostLines& before, const HostLines& after, std::uint8_t data) {
  settle();
  data_ = data;
  if (!powered_) return;
  const Phase phase = coming_phase();
  if (phase == Phase::Compatibility) {
    compatibility_event(before, after);
    return;
  }
  // 1284Active low ends any negotiated mode (event 22).
  if (fell(before.nSelectIn, after.nSelectIn)) {
    events_.push_back(22);
    answer(kTerminationAnswer, Phase::Terminating, {23, 24});
    return;
  }
  switch (phase) {
    case Phase::Negotiating: negotiation_event(before, after); break;
    case Phase::EcpForward:
      if (fell(before.host_drives_data, after.host_drives_data)) {
        events_.push_back(38);
        reversed_ = true;
      }
      if (fell(before.nInit, after.nInit)) {
        if (!std::exchange(reversed_, false)) events_.push_back(38);
        events_.push_back(39);
        answer(std::nullopt, Phase::EcpReverse, {40});
      }
      break;
    case Phase::EcpReverse:
      if (rose(before.nInit, after.nInit)) {
        events_.push_back(47);
        answer(std::nullopt, Phase::EcpForward, {48, 49});
      }
      break;
    case Phase::Nibble: nibble_event(before, after); break;
    case Phase::Terminating:
      if (fell(before.nAutoFd, after.nAutoFd)) {
        events_.push_back(25);
        answer(std::nullopt, Phase::Terminating, {26, 27});
      } else if (rose(before.nAutoFd, after.nAutoFd)) {
        events_.push_back(28);
        answer(std::nullopt, Phase::Compatibility, {}, true);
      }
      break;
    case Phase::Compatibility: break;
  }
}

// In compatibility mode: nInit low with 1284Active low resets the printer; a byte strobed by hand
// is taken like one the port's handshake brings; 1284Active high with nAutoFd low starts a
// negotiation (event 1) and latches the extensibility byte.
void Printer::compatibility_event(const HostLines& before, const HostLines& after) {
  set_init_low(!after.nInit && !after.nSelectIn);
  if (rose(before.nStrobe, after.nStrobe) && after.host_drives_data && !after.nSelectIn && room() > 0) {
    take(std::span<const std::uint8_t>(&data_, 1));
  }
  const bool requested = after.nSelectIn && !after.nAutoFd;
  if (requested && !(before.nSelectIn && !before.nAutoFd)) {
    events_.push_back(1);
    extensibility_ = data_;
    strobed_ = mode_answered_ = ecp_setup_ = reversed_ = device_id_mode_ = high_nibble_ = nibble_out_ = false;
    nibble_data_.clear();
    answer(kNegotiationAnswer, Phase::Negotiating, {2});
  }
}

// Events 3 and 4 (nStrobe low, then nStrobe and nAutoFd high) ask for the mode; after ECP is
// accepted, nAutoFd low (event 30) sets it up.
void Printer::negotiation_event(const HostLines& before, const HostLines& after) {
  if (!mode_answered_) {
    if (fell(before.nStrobe, after.nStrobe)) {
      events_.push_back(3);
      strobed_ = true;
    } else if (strobed_ && after.nStrobe && after.nAutoFd &&
               (rose(before.nStrobe, after.nStrobe) || rose(before.nAutoFd, after.nAutoFd))) {
      events_.push_back(4);
      mode_answered_ = true;
      accept_mode();
    }
    return;
  }
  if (ecp_setup_ && fell(before.nAutoFd, after.nAutoFd)) {
    events_.push_back(30);
    ecp_setup_ = false;
    answer(std::nullopt, Phase::EcpForward, {31});
  }
}

// Events 5 and 6: XFlag says whether the mode is taken (for nibble mode, low says yes).  A
// refused mode leaves the printer waiting for the host to terminate.
void Printer::accept_mode() {
  constexpr std::uint8_t kAccepted = kStatusNotBusy | kStatusNAck | kStatusSelect | kStatusNFault;
  constexpr std::uint8_t kRefused = kStatusNotBusy | kStatusNAck | kStatusNFault;
  switch (extensibility_) {
    case ieee1284::kRequestEcp:
      if (latency_ == Latency::RefuseEcp) break;
      ecp_setup_ = true;
      answer(kAccepted, Phase::Negotiating, {5, 6});
      return;
    case ieee1284::kRequestNibble:
      answer(std::nullopt, Phase::Nibble, {5, 6});
      return;
    case ieee1284::kRequestDeviceId: {
      if (!options_.device_id) break;
      device_id_mode_ = true;
      const auto& id = *options_.device_id;
      const std::size_t text = std::min<std::size_t>(id.size(), 0xFFFF - 2);
      nibble_data_ = {static_cast<std::uint8_t>((text + 2) >> 8), static_cast<std::uint8_t>((text + 2) & 0xFF)};
      nibble_data_.insert(nibble_data_.end(), id.begin(), id.begin() + static_cast<std::ptrdiff_t>(text));
      answer(std::nullopt, Phase::Nibble, {5, 6});
      return;
    }
    default: break;
  }
  answer(kRefused, Phase::Negotiating, {5, 6});
}

// A nibble per cycle, low nibble first: nAutoFd low asks for it (event 7), the printer puts it on
// the status lines with nAck low (events 8, 9); nAutoFd high takes it (event 10), nAck goes high
// (event 11).
void Printer::nibble_event(const HostLines& before, const HostLines& after) {
  auto& source = device_id_mode_ ? nibble_data_ : reply_;
  if (fell(before.nAutoFd, after.nAutoFd) && !source.empty()) {
    const std::uint8_t byte = source.front();
    nibble_out_ = true;
    answer(nibble_status(static_cast<std::uint8_t>(high_nibble_ ? byte >> 4 : byte & 0x0F)), Phase::Nibble, {});
  } else if (rose(before.nAutoFd, after.nAutoFd) && std::exchange(nibble_out_, false)) {
    if (high_nibble_) source.pop_front();
    high_nibble_ = !high_nibble_;
    answer(std::nullopt, Phase::Nibble, {});
  }
}

// ---- data cycles ---------------------------------------------------------------------------------

std::size_t Printer::compatibility_room() { return phase() == Phase::Compatibility ? room() : 0; }

void Printer::compatibility_take(std::span<const std::uint8_t> bytes) { take(bytes); }

std::size_t Printer::ecp_room() { return phase() == Phase::EcpForward ? room() : 0; }

void Printer::ecp_data(std::span<const std::uint8_t> bytes) { take(bytes); }

// A command with bit 7 set names a channel; without, it is a run-length count, which this
// printer does not use.
void Printer::ecp_command(std::uint8_t command) {
  if ((command & 0x80) == 0) return;
  channel_ = command & 0x7F;
  channels_.push_back(channel_);
}

std::size_t Printer::ecp_reverse_pending() { return phase() == Phase::EcpReverse ? reply_.size() : 0; }

std::vector<std::uint8_t> Printer::ecp_reverse(std::size_t max) {
  const auto n = static_cast<std::ptrdiff_t>(std::min(max, reply_.size()));
  std::vector<std::uint8_t> bytes(reply_.begin(), reply_.begin() + n);
  reply_.erase(reply_.begin(), reply_.begin() + n);
  return bytes;
}

}  // namespace devices
