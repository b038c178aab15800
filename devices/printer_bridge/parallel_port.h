// The bridge's parallel port: the registers of a PC-style port (data, status, control, extended
// control), the bridge's own registers, and the engine that moves the forward FIFO's bytes to
// the printer with the compatibility handshake.
//
// The handshake's steps are not observable one by one from the host (every register access
// takes a USB request), so the engine accounts them arithmetically: a byte takes
// kCompatibilityByteTime of cable time when the printer has room, and the FIFO is worked out
// lazily whenever someone looks, plus one timer while bytes wait.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "devices/printer_bridge/byte_ring.h"
#include "platform/sim/scheduler.h"

namespace devices {

class Printer;

// Register numbers of the write request (and of the read-out's wValue).
enum class BridgeRegister : std::uint8_t {
  Data = 0,
  Status = 1,
  Control = 2,
  EppAddress = 3,
  EppData = 4,
  ChannelAddress = 5,
  ExtendedControl = 6,
  BridgeControl = 7,
  Register8 = 8,
};

// Control register bits.
inline constexpr std::uint8_t kControlStrobe = 0x01;   // set: nStrobe low
inline constexpr std::uint8_t kControlAutoFd = 0x02;   // set: nAutoFd low
inline constexpr std::uint8_t kControlInit = 0x04;     // set: nInit high
inline constexpr std::uint8_t kControlSelectIn = 0x08; // set: nSelectIn low
inline constexpr std::uint8_t kControlReverse = 0x20;  // set: the data lines are the printer's

inline constexpr std::uint8_t kPowerOnControl = 0xCC;
inline constexpr std::uint8_t kPowerOnBridgeControl = 0x03;
// Extended control register: the mode in bits 7-5; bits 0 and 1 read "forward FIFO empty" and
// "reverse FIFO empty" and cannot be written.
inline constexpr std::uint8_t kEcrForwardEmpty = 0x01;
inline constexpr std::uint8_t kEcrReverseEmpty = 0x02;
inline constexpr std::uint8_t kEcrReadOnly = kEcrForwardEmpty | kEcrReverseEmpty;

enum class PortMode : std::uint8_t {
  Compatibility = 0,      // 000
  Byte = 1,               // 001
  CompatibilityFifo = 2,  // 010
  Ecp = 3,                // 011
  Epp = 4,                // 100
};

inline constexpr std::size_t kForwardFifoSize = 4096;
inline constexpr std::size_t kReverseFifoSize = 4096;
inline constexpr sim::VTime kCompatibilityByteTime = 5;  // 0.5 us a byte: data, nStrobe, Busy

// The seven bytes of the register read-out, in order.
struct RegisterImage {
  std::uint8_t status = 0;
  std::uint8_t control = 0;
  std::uint8_t ecr = 0;
  std::uint8_t bridge_control = 0;
  std::uint8_t data = 0;
  std::uint8_t epp = 0;  // the shared read-back of registers 3 and 4
  std::uint8_t register8 = 0;
  std::array<std::uint8_t, 7> bytes() const { return {status, control, ecr, bridge_control, data, epp, register8}; }
};

class ParallelPort {
 public:
  ParallelPort() = default;
  ~ParallelPort();
  ParallelPort(const ParallelPort&) = delete;
  ParallelPort& operator=(const ParallelPort&) = delete;

  // The printer on the cable (null: an empty connector).  It must outlive its time there.
  void connect(Printer* printer);
  Printer* printer() const { return printer_; }

  // Told when the forward FIFO, having refused bytes, has room again (half of it free).
  void on_room(std::function<void()> callback) { on_room_ = std::move(callback); }
  // Told when the status lines may have changed.
  void on_lines_changed(std::function<void()> callback) { on_lines_changed_ = std::move(callback); }

  // ---- registers -------------------------------------------------------------------------------
  RegisterImage registers();
  std::uint8_t status();
  // False for a register that does not exist or cannot be written (the status register).
  bool write(std::uint8_t reg, std::uint8_t value);
  PortMode mode() const { return static_cast<PortMode>(ecr_ >> 5); }
  // Power-on register values, both FIFOs emptied, control 0xCC on the lines.
  void reset();

  // ---- the forward path --------------------------------------------------------------------------
  // Takes the whole packet or nothing; when it refuses, on_room() follows once there is room.
  bool accept(std::span<const std::uint8_t> bytes);
  std::size_t forward_pending();
  // When the cable last moved a data byte (0: never).
  sim::VTime last_activity() const { return last_activity_; }

  // ---- the reverse path ----------------------------------------------------------------------
  // Up to `max` bytes of the reverse FIFO for bulk IN; empty when there are none.
  std::vector<std::uint8_t> take_reverse(std::size_t max);
  std::size_t reverse_pending() const { return reverse_.size(); }

  // ---- the printer's device ID -------------------------------------------------------------------
  // The ID with its two-byte big-endian length counting itself (`00 00` when the printer has
  // none); nullopt when nothing answers.
  std::optional<std::vector<std::uint8_t>> device_id();

 private:
  bool forwarding() const { return mode() == PortMode::Compatibility || mode() == PortMode::CompatibilityFifo; }
  void set_control(std::uint8_t value);
  // Moves what the cable could have moved by now.
  void advance();
  void wake();
  void schedule_wake();
  void lines_changed();

  Printer* printer_ = nullptr;
  std::function<void()> on_room_;
  std::function<void()> on_lines_changed_;

  std::uint8_t data_ = 0;
  std::uint8_t control_ = kPowerOnControl;
  std::uint8_t ecr_ = 0;
  std::uint8_t bridge_control_ = kPowerOnBridgeControl;
  std::uint8_t epp_ = 0;
  std::uint8_t channel_ = 0;
  std::uint8_t register8_ = 0;

  ByteRing forward_{kForwardFifoSize};
  ByteRing reverse_{kReverseFifoSize};
  sim::VTime cable_time_ = 0;  // the cable has accounted for its time up to here
  sim::VTime last_activity_ = 0;
  bool refused_ = false;  // a packet was turned away for want of room
  std::optional<sim::WorkId> wake_;
};

}  // namespace devices
