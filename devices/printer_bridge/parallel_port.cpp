#include "devices/printer_bridge/parallel_port.h"

#include <algorithm>
#include <utility>

#include "devices/printer/printer.h"
#include "devices/printer/status_lines.h"

namespace devices {
namespace {

sim::VTime clock_now() { return sim::Scheduler::exists() ? sim::Scheduler::current().now() : 0; }

}  // namespace

ParallelPort::~ParallelPort() {
  if (printer_ != nullptr) {
    printer_->on_change({});
    printer_->on_look({});
  }
  if (wake_ && sim::Scheduler::exists()) sim::Scheduler::current().cancel(*wake_);
}

void ParallelPort::connect(Printer* printer) {
  advance();
  if (printer_ != nullptr) {
    printer_->on_change({});
    printer_->on_look({});
  }
  printer_ = printer;
  if (printer_ != nullptr) {
    printer_->on_change([this] {
      advance();
      lines_changed();
      schedule_wake();
    });
    printer_->on_look([this] { advance(); });
    printer_->set_init_low((control_ & kControlInit) == 0 && (control_ & kControlSelectIn) != 0);
  }
  cable_time_ = clock_now();
  lines_changed();
  schedule_wake();
}

// ---- registers -----------------------------------------------------------------------------------

std::uint8_t ParallelPort::status() {
  advance();
  return printer_ != nullptr ? printer_->status() : kStatusNoPrinter;
}

RegisterImage ParallelPort::registers() {
  RegisterImage image;
  image.status = status();
  image.control = control_;
  image.ecr = static_cast<std::uint8_t>((ecr_ & ~kEcrReadOnly) | (forward_.empty() ? kEcrForwardEmpty : 0) |
                                        (reverse_.empty() ? kEcrReverseEmpty : 0));
  image.bridge_control = bridge_control_;
  image.data = data_;
  image.epp = epp_;
  image.register8 = register8_;
  return image;
}

bool ParallelPort::write(std::uint8_t reg, std::uint8_t value) {
  advance();
  switch (static_cast<BridgeRegister>(reg)) {
    case BridgeRegister::Data: data_ = value; break;
    case BridgeRegister::Control: set_control(value); break;
    case BridgeRegister::EppAddress:
    case BridgeRegister::EppData: epp_ = value; break;
    case BridgeRegister::ChannelAddress: channel_ = value; break;
    case BridgeRegister::ExtendedControl: ecr_ = static_cast<std::uint8_t>(value & ~kEcrReadOnly); break;
    case BridgeRegister::BridgeControl: bridge_control_ = value; break;
    case BridgeRegister::Register8: register8_ = value; break;
    case BridgeRegister::Status:
    default: return false;
  }
  cable_time_ = clock_now();
  schedule_wake();
  return true;
}

// The control lines reach the printer as written.  In compatibility mode software may move a byte
// itself: data register, nStrobe low, nStrobe high; and nInit low while nSelectIn is low resets
// the printer.
void ParallelPort::set_control(std::uint8_t value) {
  const std::uint8_t before = control_;
  control_ = value;
  if (printer_ == nullptr) return;
  const bool strobe_released = (before & kControlStrobe) != 0 && (value & kControlStrobe) == 0;
  if (strobe_released && mode() == PortMode::Compatibility && (value & kControlReverse) == 0 && printer_->room() > 0) {
    printer_->take(std::span<const std::uint8_t>(&data_, 1));
    last_activity_ = clock_now();
  }
  printer_->set_init_low((value & kControlInit) == 0 && (value & kControlSelectIn) != 0);
}

void ParallelPort::reset() {
  forward_.clear();
  reverse_.clear();
  data_ = 0;
  ecr_ = 0;
  bridge_control_ = kPowerOnBridgeControl;
  epp_ = 0;
  channel_ = 0;
  register8_ = 0;
  set_control(kPowerOnControl);
  cable_time_ = clock_now();
  if (std::exchange(refused_, false) && on_room_) on_room_();
  lines_changed();
}

// ---- the forward path ----------------------------------------------------------------------------

bool ParallelPort::accept(std::span<const std::uint8_t> bytes) {
  advance();
  if (bytes.size() > forward_.room()) {
    refused_ = true;
    schedule_wake();
    return false;
  }
  if (forward_.empty()) cable_time_ = clock_now();
  forward_.push(bytes);
  schedule_wake();
  return true;
}

std::size_t ParallelPort::forward_pending() {
  advance();
  return forward_.size();
}

// The cable moves one byte per kCompatibilityByteTime while the printer has room; time when it
// had nothing to move (or the printer no room) is not saved up.
void ParallelPort::advance() {
  const sim::VTime now = clock_now();
  if (printer_ == nullptr || !forwarding() || forward_.empty() || (control_ & kControlReverse) != 0) {
    cable_time_ = now;
    return;
  }
  const auto budget = static_cast<std::size_t>(std::max<sim::VTime>(0, now - cable_time_) / kCompatibilityByteTime);
  std::size_t moved = 0;
  for (std::size_t allowed = std::min(budget, printer_->room()); moved < allowed && !forward_.empty();) {
    const auto run = forward_.front_run().first(std::min(allowed - moved, forward_.front_run().size()));
    printer_->take(run);
    forward_.drop(run.size());
    moved += run.size();
  }
  if (moved > 0) last_activity_ = cable_time_ + static_cast<sim::VTime>(moved) * kCompatibilityByteTime;
  cable_time_ = moved < budget ? now : cable_time_ + static_cast<sim::VTime>(moved) * kCompatibilityByteTime;
}

// One timer while bytes wait: when the FIFO should be empty, or (when a packet was refused) half
// empty.  A printer that takes nothing sets no timer; its panel changing wakes the port.
void ParallelPort::schedule_wake() {
  if (!sim::Scheduler::exists()) return;
  auto& scheduler = sim::Scheduler::current();
  if (wake_ && scheduler.pending(*wake_)) scheduler.cancel(*wake_);
  wake_.reset();
  if (printer_ == nullptr || !forwarding() || forward_.empty() || (control_ & kControlReverse) != 0) return;
  const std::size_t target =
      refused_ ? std::max<std::size_t>(1, forward_.size() - std::min(forward_.size(), forward_.capacity() / 2))
               : forward_.size();
  const auto printer_wait = printer_->time_until_room(target);
  if (!printer_wait) return;
  const sim::VTime cable_wait = static_cast<sim::VTime>(target) * kCompatibilityByteTime;
  const sim::VTime when = std::max(cable_time_ + cable_wait, scheduler.now() + std::max<sim::VTime>(1, *printer_wait));
  wake_ = scheduler.at(when, [this] { wake(); });
}

void ParallelPort::wake() {
  wake_.reset();
  advance();
  lines_changed();
  if (refused_ && forward_.room() >= forward_.capacity() / 2) {
    refused_ = false;
    if (on_room_) on_room_();
  }
  schedule_wake();
}

void ParallelPort::lines_changed() {
  if (on_lines_changed_) on_lines_changed_();
}

// ---- the reverse path ----------------------------------------------------------------------------

std::vector<std::uint8_t> ParallelPort::take_reverse(std::size_t max) {
  std::vector<std::uint8_t> bytes;
  while (bytes.size() < max && !reverse_.empty()) {
    const auto run = reverse_.front_run().first(std::min(max - bytes.size(), reverse_.front_run().size()));
    bytes.insert(bytes.end(), run.begin(), run.end());
    reverse_.drop(run.size());
  }
  if (!bytes.empty()) lines_changed();
  return bytes;
}

// ---- the printer's device ID ---------------------------------------------------------------------

std::optional<std::vector<std::uint8_t>> ParallelPort::device_id() {
  if (printer_ == nullptr || !printer_->powered()) return std::nullopt;
  const auto& id = printer_->device_id();
  if (!id) return std::vector<std::uint8_t>{0, 0};
  const std::size_t text = std::min<std::size_t>(id->size(), 0xFFFF - 2);
  const std::size_t length = text + 2;
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF)};
  bytes.insert(bytes.end(), id->begin(), id->begin() + static_cast<std::ptrdiff_t>(text));
  return bytes;
}

}  // namespace devices
