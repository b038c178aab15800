// A parallel printer: a compatibility-mode receiver whose input buffer empties at the rate the
// printer prints, a front panel (online, paper, error, power), a device ID, a record of every
// data byte it took, and its IEEE 1284 side: negotiation, ECP forward and reverse, nibble mode,
// termination, each answer after the printer's latency.
//
// Time is accounted lazily: the buffer's level and the answers due are worked out from the
// virtual clock whenever someone looks, so a printer costs nothing while it prints or thinks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "devices/ieee1284/peripheral.h"
#include "platform/sim/time.h"

namespace devices {

inline constexpr char kDefaultDeviceId[] = "MFG:Acme;MDL:Model 7;CMD:PCL;";

// How fast the printer answers the host's IEEE 1284 events.
enum class Latency {
  Normal,     // microseconds
  Slow,       // longer than a host polls for an answer
  Never,      // it sees the events but never answers
  RefuseEcp,  // as Normal, but it refuses ECP mode
};
inline constexpr sim::VTime kNormalLatency = sim::microseconds(2);
inline constexpr sim::VTime kSlowLatency = sim::milliseconds(60);

struct PrinterOptions {
  std::uint32_t bytes_per_second = 100'000;
  std::size_t buffer_size = 32 * 1024;
  std::optional<std::string> device_id = std::string(kDefaultDeviceId);
};

class Printer : public ieee1284::Peripheral {
 public:
  // Throws std::invalid_argument for a buffer of 0 bytes.
  explicit Printer(PrinterOptions options = {});
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  // ---- the front panel -------------------------------------------------------------------------
  void set_online(bool online);
  void set_paper(bool loaded);
  void set_error(bool error);
  // Switching off or on loses the buffer and any negotiated mode.
  void set_power(bool on);
  bool online() const { return online_; }
  bool paper() const { return paper_; }
  bool error() const { return error_; }
  bool powered() const { return powered_; }

  // ---- settings --------------------------------------------------------------------------------
  // Throws std::invalid_argument for a buffer of 0 bytes.  A rate of 0 never prints.
  void set_speed(std::uint32_t bytes_per_second, std::size_t buffer_size);
  std::uint32_t bytes_per_second() const { return options_.bytes_per_second; }
  std::size_t buffer_size() const { return options_.buffer_size; }
  void set_device_id(std::optional<std::string> id) { options_.device_id = std::move(id); }
  const std::optional<std::string>& device_id() const { return options_.device_id; }
  void set_latency(Latency latency) { latency_ = latency; }
  Latency latency() const { return latency_; }
  // Bytes the printer sends back to the host (ECP reverse or nibble mode), behind those waiting.
  void reply(std::span<const std::uint8_t> bytes);
  std::size_t reply_pending() const { return reply_.size(); }

  // ---- the compatibility-mode side -------------------------------------------------------------
  // The status lines as they are now.
  std::uint8_t status() override;
  // Whether the printer takes bytes at all now: powered, online, paper, no error, not held in
  // reset.
  bool accepting() const;
  // Bytes the input buffer can take now; 0 while not accepting.
  std::size_t room();
  // Takes data bytes into the input buffer; the caller never offers more than room().
  void take(std::span<const std::uint8_t> bytes);
  std::optional<sim::VTime> time_until_room(std::size_t bytes) override;
  // nInit low in compatibility mode resets the printer (its buffer is emptied) and holds it in
  // reset until nInit goes high again.
  void set_init_low(bool low);
  bool in_reset() const { return in_reset_; }

  // ---- what it received and saw ----------------------------------------------------------------
  // The data bytes taken since the last call, oldest first (negotiation and command bytes are
  // not data).
  std::vector<std::uint8_t> take_output();
  std::uint64_t bytes_received();
  // Bytes in the input buffer now, not yet printed.
  std::size_t buffered();
  std::uint64_t resets() const { return resets_; }
  // The IEEE 1284 event numbers seen since the last call, in order.  Data cycles (events 7-11,
  // 34-37, 43-46) move bytes and are not listed.
  std::vector<int> take_events();
  // The ECP channel address last set, and every one set so far in order.
  std::uint8_t channel() const { return channel_; }
  const std::vector<std::uint8_t>& channels() const { return channels_; }

  // ---- ieee1284::Peripheral ----------------------------------------------------------------------
  void host_changed(const ieee1284::HostLines& before, const ieee1284::HostLines& after, std::uint8_t data) override;
  std::optional<sim::VTime> next_answer() override;
  ieee1284::Phase phase() override;
  std::size_t compatibility_room() override;
  void compatibility_take(std::span<const std::uint8_t> bytes) override;
  std::size_t ecp_room() override;
  void ecp_data(std::span<const std::uint8_t> bytes) override;
  void ecp_command(std::uint8_t command) override;
  std::size_t ecp_reverse_pending() override;
  std::vector<std::uint8_t> ecp_reverse(std::size_t max) override;

 private:
  // An answer on the status lines, due at `at`, with the phase it leads to.
  struct Answer {
    sim::VTime at = 0;
    std::optional<std::uint8_t> status;  // none: the panel's compatibility-mode status
    ieee1284::Phase phase = ieee1284::Phase::Compatibility;
    std::vector<int> events;
  };

  // Brings the buffer's level up to now.
  void drain();
  bool printing() const { return accepting() && options_.bytes_per_second > 0; }
  std::uint8_t panel_status();
  // Applies the answers that are due.
  void settle();
  // The phase once every answer under way has landed.
  ieee1284::Phase coming_phase() const;
  void answer(std::optional<std::uint8_t> status, ieee1284::Phase phase, std::vector<int> events, bool at_once = false);
  void negotiation_event(const ieee1284::HostLines& before, const ieee1284::HostLines& after);
  void compatibility_event(const ieee1284::HostLines& before, const ieee1284::HostLines& after);
  void nibble_event(const ieee1284::HostLines& before, const ieee1284::HostLines& after);
  void accept_mode();
  std::uint8_t ecp_idle_status(bool reverse) const;
  std::uint8_t nibble_idle_status() const;
  void forget_mode();

  PrinterOptions options_;
  bool online_ = true;
  bool paper_ = true;
  bool error_ = false;
  bool powered_ = true;
  bool in_reset_ = false;

  std::size_t level_ = 0;          // bytes in the input buffer at level_time_
  sim::VTime level_time_ = 0;
  std::uint64_t drain_credit_ = 0;  // ticks x rate not yet worth a whole byte
  std::vector<std::uint8_t> output_;
  std::uint64_t received_ = 0;
  std::uint64_t resets_ = 0;

  // ---- IEEE 1284 -------------------------------------------------------------------------------
  Latency latency_ = Latency::Normal;
  ieee1284::Phase phase_ = ieee1284::Phase::Compatibility;
  std::optional<std::uint8_t> held_status_;  // the lines a negotiated phase holds
  std::deque<Answer> answers_;
  std::uint8_t data_ = 0;            // what the host drives on the data lines
  std::uint8_t extensibility_ = 0;  // latched at event 1
  bool strobed_ = false;            // event 3 seen in this negotiation
  bool mode_answered_ = false;      // events 5 and 6 answered
  bool ecp_setup_ = false;          // ECP accepted, event 30 awaited
  bool reversed_ = false;           // event 38 seen
  bool device_id_mode_ = false;     // nibble mode sends the device ID
  std::deque<std::uint8_t> nibble_data_;
  bool high_nibble_ = false;        // the low nibble of the front byte went out
  bool nibble_out_ = false;         // a nibble is on the lines, not yet taken
  std::deque<std::uint8_t> reply_;
  std::uint8_t channel_ = 0;
  std::vector<std::uint8_t> channels_;
  std::vector<int> events_;
};

}  // namespace devices
