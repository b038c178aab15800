#include "devices/printer_bridge/device_id_reader.h"

#include <utility>

namespace devices {
namespace {

using namespace ieee1284;

sim::Scheduler& scheduler() { return sim::Scheduler::current(); }

// The nibble on the status lines: nFault bit 0, Select bit 1, PError bit 2, Busy bit 3.
std::uint8_t nibble_of(std::uint8_t status) {
  return static_cast<std::uint8_t>(((status & kStatusNFault) != 0 ? 1 : 0) | ((status & kStatusSelect) != 0 ? 2 : 0) |
                                   ((status & kStatusPError) != 0 ? 4 : 0) | ((status & kStatusNotBusy) != 0 ? 0 : 8));
}

constexpr std::size_t kMaxIdLength = 0xFFFF;

}  // namespace

DeviceIdReader::~DeviceIdReader() {
  if (timer_ && sim::Scheduler::exists()) scheduler().cancel(*timer_);
}

bool DeviceIdReader::start(std::function<void()> finished) {
  Peripheral* printer = cable_.peripheral();
  if (state_ == State::Running || printer == nullptr || !sim::Scheduler::exists()) return false;
  if (printer->phase() != Phase::Compatibility || printer->next_answer() || cable_.host_lines().nSelectIn) return false;
  finished_ = std::move(finished);
  state_ = State::Running;
  result_.clear();
  high_nibble_ = false;
  // Event 0: the extensibility byte on the data lines, the lines idle as in compatibility mode.
  lines_ = HostLines{};
  cable_.drive(lines_, kRequestDeviceId);
  later(&DeviceIdReader::request_mode);
  return true;
}

std::vector<std::uint8_t> DeviceIdReader::take_result() {
  state_ = State::Idle;
  return std::exchange(result_, {});
}

void DeviceIdReader::reset() {
  if (timer_) scheduler().cancel(*timer_);
  timer_.reset();
  state_ = State::Idle;
  result_.clear();
}

void DeviceIdReader::drive(HostLines lines) {
  lines_ = lines;
  cable_.drive(lines_, kRequestDeviceId);
}

void DeviceIdReader::later(void (DeviceIdReader::*then)()) {
  timer_ = scheduler().at(scheduler().now() + kNibbleStepTime, [this, then] {
    timer_.reset();
    (this->*then)();
  });
}

void DeviceIdReader::await(Test test, void (DeviceIdReader::*then)()) {
  test_ = test;
  then_ = then;
  deadline_ = scheduler().now() + kNibbleAnswerTimeout;
  check();
}

// Looks at the lines when the printer's next answer lands (no polling in between), or at the
// deadline.
void DeviceIdReader::check() {
  if (test_(cable_.status())) {
    later(then_);
    return;
  }
  const sim::VTime now = scheduler().now();
  if (now >= deadline_) {
    finish(State::Failed);
    return;
  }
  const auto answer = cable_.peripheral() != nullptr ? cable_.peripheral()->next_answer() : std::nullopt;
  const sim::VTime when = answer && *answer > now && *answer < deadline_ ? *answer : deadline_;
  timer_ = scheduler().at(when, [this] {
    timer_.reset();
    check();
  });
}

void DeviceIdReader::finish(State state) {
  state_ = state;
  if (finished_) std::exchange(finished_, {})();
}

// Event 1: 1284Active high, nAutoFd low; event 2: nAck low with PError, Select and nFault high.
void DeviceIdReader::request_mode() {
  drive({true, false, true, true, true});
  await([](std::uint8_t s) { return (s & 0x78) == (kStatusPError | kStatusSelect | kStatusNFault); },
        &DeviceIdReader::strobe_request);
}

void DeviceIdReader::strobe_request() {
  auto lines = lines_;
  lines.nStrobe = false;  // event 3
  drive(lines);
  later(&DeviceIdReader::end_request);
}

// Event 4: nStrobe and nAutoFd high; events 5 and 6: XFlag says whether an ID comes, nAck high.
void DeviceIdReader::end_request() {
  drive({true, true, true, true, true});
  await([](std::uint8_t s) { return (s & kStatusNAck) != 0; }, &DeviceIdReader::mode_answered);
}

void DeviceIdReader::mode_answered() {
  if ((cable_.status() & kStatusSelect) == 0) {
    result_ = {0, 0};  // no device ID
    terminate();
    return;
  }
  next_nibble();
}

// While nDataAvail is low and the length the ID gives is not reached: event 7, nAutoFd low.
void DeviceIdReader::next_nibble() {
  const std::size_t wanted = result_.size() >= 2 ? std::max<std::size_t>(2, result_[0] << 8 | result_[1]) : kMaxIdLength;
  if ((cable_.status() & kStatusNFault) != 0 || (result_.size() >= wanted && !high_nibble_)) {
    terminate();
    return;
  }
  drive({true, false, true, true, true});
  await([](std::uint8_t s) { return (s & kStatusNAck) == 0; }, &DeviceIdReader::nibble_ready);
}

// Events 8 and 9 put the nibble on the lines; event 10 (nAutoFd high) takes it.
void DeviceIdReader::nibble_ready() {
  const std::uint8_t nibble = nibble_of(cable_.status());
  if (high_nibble_) {
    result_.back() = static_cast<std::uint8_t>(result_.back() | nibble << 4);
  } else {
    result_.push_back(nibble);
  }
  high_nibble_ = !high_nibble_;
  drive({true, true, true, true, true});
  await([](std::uint8_t s) { return (s & kStatusNAck) != 0; }, &DeviceIdReader::nibble_taken);
}

void DeviceIdReader::nibble_taken() { next_nibble(); }

// Event 22: 1284Active low; events 23 and 24: Busy and nFault high, nAck low.
void DeviceIdReader::terminate() {
  drive({true, true, true, false, true});
  await([](std::uint8_t s) { return (s & 0xC8) == kStatusNFault; }, &DeviceIdReader::termination_acknowledged);
}

// Event 25: nAutoFd low; events 26 and 27: nAck high.
void DeviceIdReader::termination_acknowledged() {
  drive({true, false, true, false, true});
  await([](std::uint8_t s) { return (s & kStatusNAck) != 0; }, &DeviceIdReader::compatibility_restored);
}

// Event 28: nAutoFd high, compatibility mode again.
void DeviceIdReader::compatibility_restored() {
  drive({true, true, true, false, true});
  finish(State::Done);
}

}  // namespace devices
