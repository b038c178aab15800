// A parallel printer: a compatibility-mode receiver whose input buffer empties at the rate the
// printer prints, a front panel (online, paper, error, power), a device ID, and a record of every
// data byte it took.
//
// Time is accounted lazily: the buffer's level is worked out from the virtual clock whenever
// someone looks, so a printer costs nothing while it prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/sim/time.h"

namespace devices {

inline constexpr char kDefaultDeviceId[] = "MFG:Acme;MDL:Model 7;CMD:PCL;";

struct PrinterOptions {
  std::uint32_t bytes_per_second = 100'000;
  std::size_t buffer_size = 32 * 1024;
  std::optional<std::string> device_id = std::string(kDefaultDeviceId);
};

class Printer {
 public:
  // Throws std::invalid_argument for a buffer of 0 bytes.
  explicit Printer(PrinterOptions options = {});
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  // ---- the front panel -------------------------------------------------------------------------
  void set_online(bool online);
  void set_paper(bool loaded);
  void set_error(bool error);
  void set_power(bool on);
  bool online() const { return online_; }
  bool paper() const { return paper_; }
  bool error() const { return error_; }
  bool powered() const { return powered_; }

  // Told whenever the status lines may have changed for a reason other than bytes taken (panel,
  // reset), so that whoever watches the lines can look again.  One listener; empty to remove it.
  void on_change(std::function<void()> listener) { listener_ = std::move(listener); }
  // What feeds the printer works out lazily what it has delivered by now; it is asked to catch
  // up before anyone reads what the printer received.  Empty to remove it.
  void on_look(std::function<void()> catch_up) { catch_up_ = std::move(catch_up); }

  // ---- settings --------------------------------------------------------------------------------
  // Throws std::invalid_argument for a buffer of 0 bytes.  A rate of 0 never prints.
  void set_speed(std::uint32_t bytes_per_second, std::size_t buffer_size);
  std::uint32_t bytes_per_second() const { return options_.bytes_per_second; }
  std::size_t buffer_size() const { return options_.buffer_size; }
  void set_device_id(std::optional<std::string> id) { options_.device_id = std::move(id); }
  const std::optional<std::string>& device_id() const { return options_.device_id; }

  // ---- the compatibility-mode side -------------------------------------------------------------
  // The status lines as they are now (the buffer drained up to now).
  std::uint8_t status();
  // Whether the printer takes bytes at all now: powered, online, paper, no error, not held in
  // reset.
  bool accepting() const;
  // Bytes the input buffer can take now; 0 while not accepting.
  std::size_t room();
  // Takes the bytes into the input buffer; the caller never offers more than room().
  void take(std::span<const std::uint8_t> bytes);
  // Virtual time from now until the buffer has room for `bytes` more (at most its size); nullopt
  // while the printer does not accept or does not print.
  std::optional<sim::VTime> time_until_room(std::size_t bytes);
  // nInit: low resets the printer (its buffer is emptied) and holds it in reset until it goes
  // high again.
  void set_init_low(bool low);
  bool in_reset() const { return in_reset_; }

  // ---- what it received ------------------------------------------------------------------------
  // The data bytes taken since the last call, oldest first.
  std::vector<std::uint8_t> take_output();
  std::uint64_t bytes_received();
  // Bytes in the input buffer now, not yet printed.
  std::size_t buffered();
  std::uint64_t resets() const { return resets_; }

 private:
  // Brings the buffer's level up to now.
  void drain();
  bool printing() const { return accepting() && options_.bytes_per_second > 0; }
  void changed();
  void look();

  PrinterOptions options_;
  bool online_ = true;
  bool paper_ = true;
  bool error_ = false;
  bool powered_ = true;
  bool in_reset_ = false;
  std::function<void()> listener_;
  std::function<void()> catch_up_;

  std::size_t level_ = 0;          // bytes in the input buffer at level_time_
  sim::VTime level_time_ = 0;
  std::uint64_t drain_credit_ = 0;  // ticks x rate not yet worth a whole byte
  std::vector<std::uint8_t> output_;
  std::uint64_t received_ = 0;
  std::uint64_t resets_ = 0;
};

}  // namespace devices
