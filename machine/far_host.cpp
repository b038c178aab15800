/*
 * Plays a second PC driving a serial adapter straight through the host controller. Vendor control
 * requests set the UART, one bulk IN transfer is resubmitted on each completion, and bulk OUT
 * drains a byte queue at most one buffer at a time. Completion callbacks clear the in-flight ids,
 * record the first failure, track XON/XOFF and wake the one simulated thread parked in wait().
 * Submissions and queue changes are made with interrupts off, since completions touch the same
 * fields. stop() cancels and waits, so the destructor normally finds nothing outstanding.
 */
#include "machine/far_host.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "devices/serial_adapter/control_protocol.h"
#include "devices/serial_adapter/descriptors.h"
#include "devices/serial_adapter/line.h"
#include "platform/usb/host_controller.h"

namespace machine {
namespace {

constexpr std::uint8_t kVendorToDevice = 0x40;  // host to device, vendor, device recipient
constexpr sim::VTime kRequestLimit = sim::seconds(1);

}  // namespace

FarHost::FarHost(usb::HostController& host, std::uint8_t address)
    : host_(host), scheduler_(sim::Scheduler::current()), address_(address) {}

FarHost::~FarHost() {
  // Set first so the completions delivered by complete_now submit nothing new.
  stopping_ = true;
  for (auto* id : {&in_flight_in_, &in_flight_out_, &in_flight_control_}) {
    if (*id) host_.complete_now(**id);
  }
}

// Loops because any completion wakes the waiter, not only the awaited one. It returns false only
// once the deadline has passed with done() still false. waiter_ is set only while blocked, so
// callbacks wake nobody otherwise.
bool FarHost::wait(const std::function<bool()>& done, sim::VTime deadline) {
  while (!done()) {
    if (scheduler_.now() >= deadline) return false;
    waiter_ = scheduler_.current_thread();
    scheduler_.block(deadline);
    waiter_ = sim::kNoThread;
  }
  return true;
}

bool FarHost::vendor_request(std::uint8_t request, std::span<const std::uint8_t> data) {
  std::copy(data.begin(), data.end(), control_buffer_.begin());
  usb::TransferRequest r;
  r.address = address_;
  r.endpoint = 0;
  r.setup = {kVendorToDevice, request, 0, 0, static_cast<std::uint16_t>(data.size())};
  r.buffer = std::span(control_buffer_).first(data.size());
  r.urb_function = URB_FUNCTION_VENDOR_DEVICE;
  r.on_complete = [this](const usb::TransferResult& result) {
    in_flight_control_.reset();
    control_status_ = result.status;
    if (waiter_ != sim::kNoThread) scheduler_.wake(waiter_);
  };
  // Cleared before submitting, so the status read afterwards is this request's own.
  control_status_.reset();
  {
    sim::InterruptsOff off;
    in_flight_control_ = host_.submit(std::move(r));
  }
  const auto answered = [this] { return !in_flight_control_.has_value(); };
  // On a one-second timeout the request is cancelled, and a second wait of up to a second lets
  // that cancellation clear in_flight_control_. A timed-out request returns false whatever its
  // final status.
  if (!wait(answered, scheduler_.now() + kRequestLimit)) {
    // An adapter that never answers: take the request back.
    {
      sim::InterruptsOff off;
      host_.cancel(*in_flight_control_);
    }
    wait(answered, scheduler_.now() + kRequestLimit);
    return false;
  }
  return control_status_ == USBD_STATUS_SUCCESS;
}

bool FarHost::set_uart(std::uint32_t divisor, std::uint8_t line_control, std::uint8_t modem_control) {
  // Little-endian: a divisor of 12 is sent as 0C 00 00 00.
  const std::array<std::uint8_t, 4> divisor_le{static_cast<std::uint8_t>(divisor), static_cast<std::uint8_t>(divisor >> 8),
                                               static_cast<std::uint8_t>(divisor >> 16),
                                               static_cast<std::uint8_t>(divisor >> 24)};
  // Short-circuits: a refused divisor skips the line and modem control requests.
  return vendor_request(devices::kVendorSetDivisor, divisor_le) &&
         vendor_request(devices::kVendorSetLineControl, std::span(&line_control, 1)) &&
         vendor_request(devices::kVendorSetModemControl, std::span(&modem_control, 1));
}

void FarHost::start() {
  sim::InterruptsOff off;
  stopping_ = false;
  // These checks keep a repeated start() from putting a second IN or OUT transfer on a pipe.
  if (!in_flight_in_) submit_in();
  if (!in_flight_out_) submit_out();
}

void FarHost::send(std::span<const std::uint8_t> bytes) {
  sim::InterruptsOff off;
  outgoing_.insert(outgoing_.end(), bytes.begin(), bytes.end());
  if (!in_flight_out_) submit_out();
}

std::vector<std::uint8_t> FarHost::take_received() {
  sim::InterruptsOff off;
  std::vector<std::uint8_t> taken(received_.begin(), received_.end());
  received_.clear();  // keeps its room: what arrives next needs no growing
  return taken;
}

void FarHost::stop() {
  {
    sim::InterruptsOff off;
    stopping_ = true;
    for (auto* id : {&in_flight_in_, &in_flight_out_}) {
      if (*id) host_.cancel(**id);
    }
  }
  // A cancelled transfer completes at the next frame.
  wait([this] { return !in_flight_in_ && !in_flight_out_; }, scheduler_.now() + kRequestLimit);
}

void FarHost::submit_in() {
  if (stopping_ || failure_) return;
  usb::TransferRequest r;
  r.address = address_;
  r.endpoint = devices::kBulkInEndpoint;
  r.buffer = in_buffer_;
  r.on_complete = [this](const usb::TransferResult& result) { in_completed(result); };
  in_flight_in_ = host_.submit(std::move(r));
}

// One packet at a time: a transfer the adapter cannot take yet waits on the bus (NAK), which is
// the adapter's way of holding the host back.
void FarHost::submit_out() {
  // While an XOFF holds sending, nothing new is submitted; in_completed restarts sending when an
  // XON arrives.
  if (stopping_ || failure_ || held_ || outgoing_.empty()) return;
  // At most 64 bytes per transfer: with 100 queued, 64 go now and 36 after the completion. Bytes
  // stay in outgoing_ until a completion says how many were taken.
  const std::size_t n = std::min(outgoing_.size(), out_buffer_.size());
  std::copy_n(outgoing_.begin(), n, out_buffer_.begin());
  usb::TransferRequest r;
  r.address = address_;
  r.endpoint = devices::kBulkOutEndpoint;
  r.buffer = std::span(out_buffer_).first(n);
  r.on_complete = [this](const usb::TransferResult& result) { out_completed(result); };
  in_flight_out_ = host_.submit(std::move(r));
}

void FarHost::in_completed(const usb::TransferResult& result) {
  in_flight_in_.reset();
  if (result.status == USBD_STATUS_SUCCESS) {
    // Clamped to the buffer's size, so a larger reported count reads nothing beyond it.
    const auto arrived = std::span(in_buffer_).first(std::min(result.actual, in_buffer_.size()));
    received_.insert(received_.end(), arrived.begin(), arrived.end());
    const bool was_held = held_;
    // The last of XON and XOFF in a packet decides: XOFF then XON leaves sending free.
    for (const std::uint8_t byte : arrived) {
      if (byte == devices::kXoff) held_ = true;
      if (byte == devices::kXon) held_ = false;
    }
    // Restarts OUT only on a change from held to free; otherwise out_completed keeps the OUT chain
    // going.
    if (was_held && !held_ && !in_flight_out_) submit_out();
    submit_in();
  } else {
    // Once failure_ is set, submit_in and submit_out do nothing, so reading and sending both stop.
    note_failure(result.status);
  }
  if (waiter_ != sim::kNoThread) scheduler_.wake(waiter_);
}

void FarHost::out_completed(const usb::TransferResult& result) {
  in_flight_out_.reset();
  if (result.status == USBD_STATUS_SUCCESS) {
    // Erases only what the adapter took: a completion of 10 of 64 bytes leaves 54 at the front to
    // send again.
    outgoing_.erase(outgoing_.begin(), outgoing_.begin() + static_cast<std::ptrdiff_t>(std::min(result.actual, outgoing_.size())));
    submit_out();
  } else {
    note_failure(result.status);
  }
  if (waiter_ != sim::kNoThread) scheduler_.wake(waiter_);
}

void FarHost::note_failure(USBD_STATUS status) {
  // Failures while stopping, and any after the first, are dropped, so failure() reports the first
  // one that was not caused by a stop.
  if (stopping_ || failure_) return;
  failure_ = status;
}

}  // namespace machine
