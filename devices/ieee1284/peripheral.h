// What plugs into the far end of an IEEE 1284 cable: it watches the host's lines and answers on
// its own, after its own latency, and it takes and gives data in the negotiated modes.
//
// Data cycles move in batches whose timing the host's port accounts for: a handshake per byte
// is not worth a scheduler event when nobody can watch its steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "devices/ieee1284/lines.h"
#include "platform/sim/time.h"

namespace ieee1284 {

enum class Phase { Compatibility, Negotiating, EcpForward, EcpReverse, Nibble, Terminating };

// "compat", "negotiating", "ecp-forward", "ecp-reverse", "nibble", "terminating".
std::string_view phase_name(Phase phase);

class Peripheral {
 public:
  virtual ~Peripheral() = default;

  // The host changed its lines (or the data it drives) now.
  virtual void host_changed(const HostLines& before, const HostLines& after, std::uint8_t data) = 0;
  // The status lines now.
  virtual std::uint8_t status() = 0;
  // When the peripheral's lines next change by themselves (an answer under way), if they will.
  virtual std::optional<sim::VTime> next_answer() = 0;
  virtual Phase phase() = 0;

  // ---- data cycles ---------------------------------------------------------------------------
  // Compatibility mode (nStrobe, Busy, nAck per byte): bytes it can take now, and taking them.
  virtual std::size_t compatibility_room() = 0;
  virtual void compatibility_take(std::span<const std::uint8_t> bytes) = 0;
  // How long until it has room for `bytes` more; nullopt when it will not by itself.
  virtual std::optional<sim::VTime> time_until_room(std::size_t bytes) = 0;
  // ECP forward: data cycles (HostAck high) and a command cycle (HostAck low).
  virtual std::size_t ecp_room() = 0;
  virtual void ecp_data(std::span<const std::uint8_t> bytes) = 0;
  virtual void ecp_command(std::uint8_t command) = 0;
  // ECP reverse: bytes it has to send, and up to `max` of them sent.
  virtual std::size_t ecp_reverse_pending() = 0;
  virtual std::vector<std::uint8_t> ecp_reverse(std::size_t max) = 0;

  // ---- watchers ------------------------------------------------------------------------------
  // Told when the lines or the data it has to give may have changed for a reason of its own
  // (panel, reset, queued reply).  One listener; empty to remove.
  void on_change(std::function<void()> listener) { listener_ = std::move(listener); }
  // What feeds the peripheral works out lazily what it delivered by now; it is asked to catch up
  // before anyone reads what the peripheral received.  Empty to remove.
  void on_look(std::function<void()> catch_up) { catch_up_ = std::move(catch_up); }

 protected:
  void changed() {
    if (listener_) listener_();
  }
  void look() {
    if (catch_up_) catch_up_();
  }

 private:
  std::function<void()> listener_;
  std::function<void()> catch_up_;
};

}  // namespace ieee1284
