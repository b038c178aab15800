// The bridge's parallel port: the registers of a PC-style port (data, status, control, extended
// control), the bridge's own registers, and the engine that moves bytes over the cable by the
// extended control register's mode: the compatibility handshake in modes 000 and 010, ECP data
// cycles in mode 011 (forward, or with the direction bit set, reverse into the reverse FIFO).
//
// A data cycle's steps are not observable one by one from the host (every register access takes
// a USB request), so the engine accounts for them arithmetically: a byte takes its mode's cycle
// time when the printer can take it, and the FIFOs are worked out lazily whenever someone looks,
// plus one timer while bytes wait.  Control-register writes reach the cable at once, and the
// printer answers them on its own time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "devices/ieee1284/cable.h"
#include "devices/printer_bridge/byte_ring.h"
#include "devices/printer_bridge/device_id_reader.h"
#include "platform/sim/scheduler.h"

namespace devices {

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
inline constexpr sim::VTime kEcpByteTime = 3;            // 0.3 us a byte: HostClk, PeriphAck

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

  // What is on the far end of the cable (null: an empty connector).  It must outlive its time
  // there.
  void connect(ieee1284::Peripheral* peripheral);
  ieee1284::Peripheral* peripheral() const { return cable_.peripheral(); }
  ieee1284::Cable& cable() { return cable_; }

  // Told when the forward FIFO, having refused bytes, has room again (half of it free).
  void on_room(std::function<void()> callback) { on_room_ = std::move(callback); }
  // Told when the status lines may have changed.
  void on_lines_changed(std::function<void()> callback) { on_lines_changed_ = std::move(callback); }
  // Told when bytes arrived in the reverse FIFO.
  void on_reverse_data(std::function<void()> callback) { on_reverse_data_ = std::move(callback); }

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
  // Runs the nibble-mode device-ID read on the cable; the lines go back to what the control
  // register says when it ends.
  DeviceIdReader& device_id_reader() { return reader_; }
  bool start_device_id(std::function<void()> finished);

 private:
  enum class Flow { None, Compatibility, EcpForward, EcpReverse };
  Flow flow() const;
  sim::VTime byte_time() const { return flow() == Flow::Compatibility ? kCompatibilityByteTime : kEcpByteTime; }
  // The lines as the registers say; in the FIFO modes the port's engine owns nStrobe.
  void drive_lines();
  // Moves what the cable could have moved by now.
  void advance();
  void wake();
  void schedule_wake();
  void lines_changed();
  void peripheral_changed();

  ieee1284::Cable cable_;
  DeviceIdReader reader_{cable_};
  std::function<void()> on_room_;
  std::function<void()> on_lines_changed_;
  std::function<void()> on_reverse_data_;

  std::uint8_t data_ = 0;
  std::uint8_t control_ = kPowerOnControl;
  bool reading_id_ = false;  // the device-ID read owns the lines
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
