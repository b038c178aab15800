/*
 * Passes the host's line changes to the plugged-in peripheral and stamps each changed line with
 * the virtual clock. Status and phase are read from the peripheral, or read as the pull-ups and
 * compatibility mode when the connector is empty.
 */
#include "devices/ieee1284/cable.h"

#include "platform/sim/scheduler.h"

namespace ieee1284 {
namespace {

// Without a scheduler this reads 0, so a stamp taken then looks like "never changed".
sim::VTime clock_now() { return sim::Scheduler::exists() ? sim::Scheduler::current().now() : 0; }

}  // namespace

std::string_view phase_name(Phase phase) {
  switch (phase) {
    case Phase::Compatibility: return "compat";
    case Phase::Negotiating: return "negotiating";
    case Phase::EcpForward: return "ecp-forward";
    case Phase::EcpReverse: return "ecp-reverse";
    case Phase::Nibble: return "nibble";
    case Phase::Terminating: return "terminating";
  }
  // Reached only for a value outside the enum.
  return "compat";
}

void Cable::plug(Peripheral* peripheral) {
  peripheral_ = peripheral;
  // The current lines go as both before and after, so the peripheral sees the state but no edge.
  if (peripheral_ != nullptr) peripheral_->host_changed(lines_, lines_, data_);
}

void Cable::drive(const HostLines& lines, std::uint8_t data) {
  // Repeating the same lines and data stamps nothing and tells no one.
  if (lines == lines_ && data == data_) return;
  const sim::VTime now = clock_now();
  // Copied because lines_ is overwritten before the peripheral is told what changed.
  const HostLines before = lines_;
  const auto stamp = [&](HostLine line, bool differs) {
    if (differs) changed_at_[static_cast<std::size_t>(line)] = now;
  };
  stamp(HostLine::nStrobe, before.nStrobe != lines.nStrobe);
  stamp(HostLine::nAutoFd, before.nAutoFd != lines.nAutoFd);
  stamp(HostLine::nInit, before.nInit != lines.nInit);
  stamp(HostLine::nSelectIn, before.nSelectIn != lines.nSelectIn);
  stamp(HostLine::Direction, before.host_drives_data != lines.host_drives_data);
  stamp(HostLine::Data, data != data_);
  lines_ = lines;
  data_ = data;
  if (peripheral_ != nullptr) peripheral_->host_changed(before, lines_, data_);
}

std::uint8_t Cable::status() { return peripheral_ != nullptr ? peripheral_->status() : kStatusNothingPlugged; }

Phase Cable::phase() { return peripheral_ != nullptr ? peripheral_->phase() : Phase::Compatibility; }

}  // namespace ieee1284
