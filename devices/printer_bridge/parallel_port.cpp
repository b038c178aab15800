#include "devices/printer_bridge/parallel_port.h"

#include <algorithm>
#include <utility>

namespace devices {
namespace {

using ieee1284::kControlReverse;

sim::VTime clock_now() { return sim::Scheduler::exists() ? sim::Scheduler::current().now() : 0; }

}  // namespace

ParallelPort::~ParallelPort() {
  if (auto* p = cable_.peripheral()) {
    p->on_change({});
    p->on_look({});
  }
  if (wake_ && sim::Scheduler::exists()) sim::Scheduler::current().cancel(*wake_);
}

void ParallelPort::connect(ieee1284::Peripheral* peripheral) {
  advance();
  if (auto* p = cable_.peripheral()) {
    p->on_change({});
    p->on_look({});
  }
  cable_.plug(peripheral);
  if (peripheral != nullptr) {
    peripheral->on_change([this] { peripheral_changed(); });
    peripheral->on_look([this] { advance(); });
  }
  cable_time_ = clock_now();
  lines_changed();
  schedule_wake();
}

void ParallelPort::peripheral_changed() {
  advance();
  lines_changed();
  schedule_wake();
}

// ---- registers -----------------------------------------------------------------------------------

std::uint8_t ParallelPort::status() {
  advance();
  return cable_.status();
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
    case BridgeRegister::Control: control_ = value; break;
    case BridgeRegister::EppAddress:
    case BridgeRegister::EppData: epp_ = value; break;
    case BridgeRegister::ChannelAddress:
      channel_ = value;
      // In ECP mode going forward the address goes out as a command cycle, behind the data
      // already on its way.
      if (flow() == Flow::EcpForward && cable_.peripheral() != nullptr) cable_.peripheral()->ecp_command(value);
      break;
    case BridgeRegister::ExtendedControl: ecr_ = static_cast<std::uint8_t>(value & ~kEcrReadOnly); break;
    case BridgeRegister::BridgeControl: bridge_control_ = value; break;
    case BridgeRegister::Register8: register8_ = value; break;
    case BridgeRegister::Status:
    default: return false;
  }
  drive_lines();
  cable_time_ = clock_now();
  schedule_wake();
  return true;
}

// The lines follow the control register in every mode: the engine's own nStrobe and nAutoFd
// pulses happen only while a byte moves and leave the lines as they were.  So software can move a
// byte by hand too (data, nStrobe low, nStrobe high).
void ParallelPort::drive_lines() {
  if (reading_id_) return;
  cable_.drive(ieee1284::host_lines(control_), data_);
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
  control_ = kPowerOnControl;
  drive_lines();
  cable_time_ = clock_now();
  if (std::exchange(refused_, false) && on_room_) on_room_();
  lines_changed();
}

// ---- moving bytes --------------------------------------------------------------------------------

ParallelPort::Flow ParallelPort::flow() const {
  if (reading_id_ || cable_.peripheral() == nullptr) return Flow::None;
  const bool reverse = (control_ & kControlReverse) != 0;
  switch (mode()) {
    case PortMode::Compatibility:
    case PortMode::CompatibilityFifo: return reverse ? Flow::None : Flow::Compatibility;
    case PortMode::Ecp: return reverse ? Flow::EcpReverse : Flow::EcpForward;
    default: return Flow::None;
  }
}

bool ParallelPort::accept(std::span<const std::uint8_t> bytes) {
  advance();
  if (bytes.size() > forward_.room()) {
    refused_ = true;
    schedule_wake();
    return false;
  }
  forward_.push(bytes);
  schedule_wake();
  return true;
}

std::size_t ParallelPort::forward_pending() {
  advance();
  return forward_.size();
}

// The cable moves a byte per cycle time while the printer can take it (or, in reverse, has one
// to give and the reverse FIFO has room); time when it had nothing to move is not saved up.
void ParallelPort::advance() {
  const sim::VTime now = clock_now();
  const Flow f = flow();
  auto* printer = cable_.peripheral();
  const bool reverse = f == Flow::EcpReverse;
  if (f == Flow::None || (reverse ? reverse_.room() == 0 : forward_.empty())) {
    cable_time_ = now;
    return;
  }
  const sim::VTime cycle = byte_time();
  const auto budget = static_cast<std::size_t>(std::max<sim::VTime>(0, now - cable_time_) / cycle);
  std::size_t moved = 0;
  if (reverse) {
    const auto bytes = printer->ecp_reverse(std::min({budget, reverse_.room(), printer->ecp_reverse_pending()}));
    moved = reverse_.push(bytes);
  } else {
    const std::size_t room = f == Flow::Compatibility ? printer->compatibility_room() : printer->ecp_room();
    for (const std::size_t allowed = std::min(budget, room); moved < allowed && !forward_.empty();) {
      const auto run = forward_.front_run().first(std::min(allowed - moved, forward_.front_run().size()));
      f == Flow::Compatibility ? printer->compatibility_take(run) : printer->ecp_data(run);
      forward_.drop(run.size());
      moved += run.size();
    }
  }
  const sim::VTime spent = static_cast<sim::VTime>(moved) * cycle;
  if (moved > 0) last_activity_ = cable_time_ + spent;
  cable_time_ = moved < budget ? now : cable_time_ + spent;
  if (reverse && moved > 0 && on_reverse_data_) on_reverse_data_();
}

// One timer while bytes wait: when the FIFO should be empty, or (when a packet was refused) half
// empty; in reverse, when the printer's bytes should be in; and when the printer's next answer
// lands, since its lines (and perhaps what it takes) change then.  A printer that takes nothing
// and answers nothing sets no timer; its panel changing wakes the port.
void ParallelPort::schedule_wake() {
  if (!sim::Scheduler::exists()) return;
  auto& scheduler = sim::Scheduler::current();
  if (wake_ && scheduler.pending(*wake_)) scheduler.cancel(*wake_);
  wake_.reset();
  auto* printer = cable_.peripheral();
  if (printer == nullptr || reading_id_) return;
  std::optional<sim::VTime> when = printer->next_answer();
  const auto at_least = [&when](sim::VTime t) { when = when ? std::min(*when, t) : t; };
  const Flow f = flow();
  if (f == Flow::EcpReverse) {
    const std::size_t pending = std::min(printer->ecp_reverse_pending(), reverse_.room());
    if (pending > 0) at_least(cable_time_ + static_cast<sim::VTime>(pending) * kEcpByteTime);
  } else if (f != Flow::None && !forward_.empty()) {
    const std::size_t target =
        refused_ ? std::max<std::size_t>(1, forward_.size() - std::min(forward_.size(), forward_.capacity() / 2))
                 : forward_.size();
    const bool takes = f == Flow::Compatibility ? printer->phase() == ieee1284::Phase::Compatibility
                                                : printer->phase() == ieee1284::Phase::EcpForward;
    const auto printer_wait = takes ? printer->time_until_room(target) : std::nullopt;
    if (printer_wait) {
      at_least(std::max(cable_time_ + static_cast<sim::VTime>(target) * byte_time(),
                        scheduler.now() + std::max<sim::VTime>(1, *printer_wait)));
    }
  }
  if (!when) return;
  wake_ = scheduler.at(std::max(*when, scheduler.now() + 1), [this] { wake(); });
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
  advance();
  std::vector<std::uint8_t> bytes;
  while (bytes.size() < max && !reverse_.empty()) {
    const auto run = reverse_.front_run().first(std::min(max - bytes.size(), reverse_.front_run().size()));
    bytes.insert(bytes.end(), run.begin(), run.end());
    reverse_.drop(run.size());
  }
  if (!bytes.empty()) schedule_wake();
  return bytes;
}

// ---- the printer's device ID ---------------------------------------------------------------------

bool ParallelPort::start_device_id(std::function<void()> finished) {
  advance();
  if (!reader_.start([this, finished = std::move(finished)] {
        reading_id_ = false;
        drive_lines();
        cable_time_ = clock_now();
        schedule_wake();
        if (finished) finished();
      })) {
    return false;
  }
  reading_id_ = true;
  return true;
}

}  // namespace devices
