#include "devices/printer/printer.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "devices/printer/status_lines.h"
#include "platform/sim/scheduler.h"

namespace devices {
namespace {

sim::VTime clock_now() { return sim::Scheduler::exists() ? sim::Scheduler::current().now() : 0; }

void check_buffer(std::size_t size) {
  if (size == 0) throw std::invalid_argument("a printer needs an input buffer of at least 1 byte");
}

}  // namespace

Printer::Printer(PrinterOptions options) : options_(std::move(options)), level_time_(clock_now()) {
  check_buffer(options_.buffer_size);
}

// ---- the front panel -----------------------------------------------------------------------------

void Printer::set_online(bool online) {
  drain();
  online_ = online;
  changed();
}

void Printer::set_paper(bool loaded) {
  drain();
  paper_ = loaded;
  changed();
}

void Printer::set_error(bool error) {
  drain();
  error_ = error;
  changed();
}

// Switching off loses what the buffer held; switching on starts from an empty buffer.
void Printer::set_power(bool on) {
  drain();
  if (on != powered_) {
    level_ = 0;
    drain_credit_ = 0;
    in_reset_ = false;
    forget_mode();
  }
  powered_ = on;
  changed();
}

// ---- settings ------------------------------------------------------------------------------------

void Printer::set_speed(std::uint32_t bytes_per_second, std::size_t buffer_size) {
  check_buffer(buffer_size);
  drain();
  options_.bytes_per_second = bytes_per_second;
  options_.buffer_size = buffer_size;
  drain_credit_ = 0;
  changed();
}

// ---- the compatibility-mode side -----------------------------------------------------------------

std::uint8_t Printer::panel_status() {
  if (!powered_) return kStatusOff;
  if (error_) return kStatusError;
  if (!paper_) return kStatusPaperOut;
  if (!online_) return kStatusOffline;
  if (in_reset_ || room() == 0) return kStatusBusy;
  return kStatusReady;
}

bool Printer::accepting() const { return powered_ && online_ && paper_ && !error_ && !in_reset_; }

std::size_t Printer::room() {
  if (!accepting()) return 0;
  drain();
  // A buffer made smaller than what it holds takes nothing until it has printed down to size.
  return options_.buffer_size > level_ ? options_.buffer_size - level_ : 0;
}

void Printer::take(std::span<const std::uint8_t> bytes) {
  drain();
  level_ += bytes.size();
  output_.insert(output_.end(), bytes.begin(), bytes.end());
  received_ += bytes.size();
}

std::optional<sim::VTime> Printer::time_until_room(std::size_t bytes) {
  if (!printing()) return std::nullopt;
  drain();
  const std::size_t wanted = std::min(bytes, options_.buffer_size);
  const std::size_t free = options_.buffer_size > level_ ? options_.buffer_size - level_ : 0;
  if (free >= wanted) return 0;
  const std::uint64_t owed = (wanted - free) * static_cast<std::uint64_t>(sim::kTicksPerSecond) - drain_credit_;
  const std::uint64_t rate = options_.bytes_per_second;
  return static_cast<sim::VTime>((owed + rate - 1) / rate);
}

void Printer::set_init_low(bool low) {
  if (!powered_ || low == in_reset_) return;
  drain();
  if (low) {
    level_ = 0;
    drain_credit_ = 0;
    ++resets_;
    forget_mode();
  }
  in_reset_ = low;
  changed();
}

// ---- what it received ----------------------------------------------------------------------------

std::vector<std::uint8_t> Printer::take_output() {
  look();
  return std::exchange(output_, {});
}

std::uint64_t Printer::bytes_received() {
  look();
  return received_;
}

std::size_t Printer::buffered() {
  look();
  drain();
  return level_;
}

// The level falls by one byte every 1/rate seconds of printing; the remainder of a byte not yet
// printed carries over as credit so that many small steps add up to the same as one large one.
void Printer::drain() {
  const sim::VTime now = clock_now();
  const sim::VTime elapsed = now - level_time_;
  level_time_ = now;
  if (elapsed <= 0 || !printing() || level_ == 0) {
    if (level_ == 0) drain_credit_ = 0;
    return;
  }
  const std::uint64_t rate = options_.bytes_per_second;
  const std::uint64_t per_byte = sim::kTicksPerSecond;
  const std::uint64_t to_empty = (level_ * per_byte - drain_credit_ + rate - 1) / rate;
  if (static_cast<std::uint64_t>(elapsed) >= to_empty) {
    level_ = 0;
    drain_credit_ = 0;
    return;
  }
  const std::uint64_t credit = drain_credit_ + static_cast<std::uint64_t>(elapsed) * rate;
  level_ -= static_cast<std::size_t>(credit / per_byte);
  drain_credit_ = credit % per_byte;
}

}  // namespace devices
