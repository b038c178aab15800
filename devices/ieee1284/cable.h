// The IEEE 1284 cable between a host port and a peripheral: eight data lines and the control and
// status lines, each host change stamped with the virtual time it reached the wire.  The status
// lines are the peripheral's, sampled when read; an empty connector reads the pull-ups.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "devices/ieee1284/lines.h"
#include "devices/ieee1284/peripheral.h"
#include "platform/sim/time.h"

namespace ieee1284 {

enum class HostLine : std::uint8_t { nStrobe, nAutoFd, nInit, nSelectIn, Direction, Data };

class Cable {
 public:
  Cable() = default;
  Cable(const Cable&) = delete;
  Cable& operator=(const Cable&) = delete;

  // The peripheral at the far end (null: nothing plugged in); it sees the host's lines at once.
  void plug(Peripheral* peripheral);
  Peripheral* peripheral() const { return peripheral_; }

  // The host drives its lines and data; only a change is passed on (and stamped).
  void drive(const HostLines& lines, std::uint8_t data);
  const HostLines& host_lines() const { return lines_; }
  std::uint8_t data() const { return data_; }
  // When the line last changed (0: never since power-on).
  sim::VTime changed_at(HostLine line) const { return changed_at_[static_cast<std::size_t>(line)]; }

  // The status lines now.
  std::uint8_t status();
  Phase phase();

 private:
  Peripheral* peripheral_ = nullptr;
  HostLines lines_;
  std::uint8_t data_ = 0;
  std::array<sim::VTime, 6> changed_at_{};
};

}  // namespace ieee1284
