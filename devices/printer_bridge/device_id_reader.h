// How the bridge answers GET_DEVICE_ID: it asks the printer on the cable, in IEEE 1284 nibble
// mode, with the real negotiation (extensibility byte 0x04), reads the length-prefixed ID nibble
// by nibble, and terminates back to compatibility mode.  Each step waits for the printer's
// answer on the status lines; one that does not come in time ends the read as failed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "devices/ieee1284/cable.h"
#include "platform/sim/scheduler.h"

namespace devices {

inline constexpr sim::VTime kNibbleStepTime = sim::microseconds(1);  // setup and hold between host events
inline constexpr sim::VTime kNibbleAnswerTimeout = sim::milliseconds(10);

class DeviceIdReader {
 public:
  enum class State { Idle, Running, Done, Failed };

  explicit DeviceIdReader(ieee1284::Cable& cable) : cable_(cable) {}
  ~DeviceIdReader();
  DeviceIdReader(const DeviceIdReader&) = delete;
  DeviceIdReader& operator=(const DeviceIdReader&) = delete;

  // Starts a read from compatibility idle; false (nothing driven) when the printer is not there
  // or not idle in compatibility mode.  `finished` runs when the read is done or failed.
  bool start(std::function<void()> finished);
  State state() const { return state_; }
  // The ID as read (two-byte big-endian length counting itself, then the text; `00 00` when the
  // printer refused to send one); the reader is idle again afterwards.
  std::vector<std::uint8_t> take_result();
  // Forgets a failed or finished read, and stops one under way (its lines stay as they are).
  void reset();

 private:
  using Test = bool (*)(std::uint8_t status);
  void drive(ieee1284::HostLines lines);
  // Waits until the status passes `test`, then runs `then`; fails the read on time-out.
  void await(Test test, void (DeviceIdReader::*then)());
  void check();
  void later(void (DeviceIdReader::*then)());
  void finish(State state);

  void request_mode();
  void strobe_request();
  void end_request();
  void mode_answered();
  void next_nibble();
  void nibble_ready();
  void nibble_taken();
  void terminate();
  void termination_acknowledged();
  void compatibility_restored();

  ieee1284::Cable& cable_;
  State state_ = State::Idle;
  std::function<void()> finished_;
  std::optional<sim::WorkId> timer_;
  Test test_ = nullptr;
  void (DeviceIdReader::*then_)() = nullptr;
  sim::VTime deadline_ = 0;
  ieee1284::HostLines lines_;
  std::vector<std::uint8_t> result_;
  bool high_nibble_ = false;
};

}  // namespace devices
