// The adapter's own firmware: a 16550-like UART behind the vendor requests, its modem lines, and
// the two-byte messages of the interrupt pipe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>

#include "devices/serial_adapter/control_protocol.h"
#include "devices/serial_adapter/firmware.h"
#include "devices/serial_adapter/fixed_ring.h"
#include "devices/serial_adapter/line.h"
#include "platform/sim/scheduler.h"

namespace devices {

inline constexpr std::uint32_t kUartBaseClock = 115200;

class UartFirmware : public Firmware {
 public:
  UartFirmware() = default;
  // Stops the transmitter and pulls out what is plugged into the connector (it is told
  // plugged(false)), so that nothing on the line calls into a firmware that is gone.
  ~UartFirmware() override;
  UartFirmware(const UartFirmware&) = delete;
  UartFirmware& operator=(const UartFirmware&) = delete;

  usb::ControlResult vendor_request(const USB_SETUP_PACKET& setup, std::span<const std::uint8_t> data) override;
  usb::InResult bulk_in(std::size_t max_packet) override;
  usb::Handshake bulk_out(std::span<const std::uint8_t> packet) override;
  usb::InResult interrupt_in(std::size_t max_packet) override;

  // ---- the UART's registers as the host set them ---------------------------------------------
  std::uint32_t divisor() const { return divisor_; }
  // 115200 / divisor, rounded down; 0 while no divisor was set.
  std::uint32_t baud() const;
  std::uint8_t line_control() const { return lcr_; }
  std::uint8_t modem_control() const { return mcr_; }
  bool dtr() const { return (mcr_ & 0x01) != 0; }
  bool rts() const { return (mcr_ & 0x02) != 0; }
  bool break_on() const { return (lcr_ & 0x40) != 0; }
  // "8N1", "7E2", "5N1.5": data bits, parity (N O E M S), stop bits.
  std::string framing() const;

  // The framing the UART's registers give the line now.
  LineFormat format() const;

  // ---- the line side -------------------------------------------------------------------------
  // What is plugged into the connector (null: nothing).  The plug is told plugged(true) and the
  // present DTR and RTS; the one it replaces is told plugged(false).  With nothing plugged the
  // adapter sees no modem line raised.  The plug must outlive its time in the connector.
  void plug(LinePlug* plug);
  LinePlug* plugged() const { return plug_; }
  // The connector as plugs see it.
  LinePort& line_port();
  // The modem lines the adapter sees (kMsrCts, kMsrDsr, kMsrRi, kMsrDcd; other bits are ignored).
  // A change sets the matching delta bits and is reported on the interrupt pipe as type 0.
  void set_line_status(std::uint8_t lines);
  // The modem status as request 2 returns it: the lines and the deltas since the last read.
  std::uint8_t modem_status() const { return msr_; }
  // Sends any two-byte message on the interrupt pipe, as it is, behind those waiting.
  void send_message(std::uint8_t type, std::uint8_t byte = 0);

  // ---- the data path ---------------------------------------------------------------------------
  // Bytes from the host waiting for the transmitter, and bytes from the line waiting for the host.
  std::size_t transmit_pending() const;
  std::size_t receive_pending() const;
  // Characters lost because the receive buffer was full, and characters that arrived framed
  // differently from the UART's settings.
  std::uint64_t overruns() const;
  std::uint64_t framing_errors() const;

 private:
  // The UART's registers: everything the line side works from.
  std::uint32_t divisor_ = 0;
  std::uint8_t lcr_ = 0x03;
  std::uint8_t mcr_ = 0;
  std::uint8_t msr_ = 0;

  // A message of the interrupt pipe, in the order of its two bytes.
  struct Message {
    std::uint8_t byte;
    std::uint8_t type;
    bool operator==(const Message&) const = default;
  };
  // What the host has not read yet.
  std::deque<Message> messages_;
  // The firmware's own messages wait as state, not history: a modem status replaces one still
  // waiting, and a message already waiting is not queued twice (it moves behind later ones).
  void report(std::uint8_t type, std::uint8_t byte = 0);

  // The connector as plugs see it.
  class Port : public LinePort {
   public:
    explicit Port(UartFirmware& uart) : uart_(uart) {}
    void receive(std::uint8_t byte, const LineFormat& format) override { uart_.receive(byte, format); }
    void set_input_lines(std::uint8_t lines) override { uart_.set_line_status(lines); }
    LineFormat format() const override { return uart_.format(); }

   private:
    UartFirmware& uart_;
  };

  void set_modem_control(std::uint8_t mcr);
  void receive(std::uint8_t byte, const LineFormat& format);
  // Starts the next character when the transmitter is idle and the line can move.
  void start_transmitter();
  void finish_character();
  void took_from_transmit_buffer();
  void remind_host_of_xon();

  static constexpr std::size_t kBufferSize = 256;
  Port port_{*this};
  LinePlug* plug_ = nullptr;

  // A character for the line, and whether the host gave it alone (as a one-byte packet or by
  // request 8).  The host's XOFF and XON come alone, so only a lone 0x13 or 0x11 is flow control;
  // inside a longer packet it is data.
  struct Outgoing {
    std::uint8_t byte = 0;
    bool alone = false;
  };
  FixedRing<Outgoing, kBufferSize> transmit_;
  // Characters of request 8: they go out next, ahead of the transmit buffer.
  std::deque<std::uint8_t> immediate_;
  std::optional<sim::WorkId> character_work_;  // the character on the line ends
  Outgoing shifting_;                          // the character on the line, framed as it started
  LineFormat shifting_format_;
  bool out_nakked_ = false;      // a host packet was refused for want of room
  bool output_stopped_ = false;  // message 1 went out, message 2 not yet

  FixedRing<std::uint8_t, kBufferSize> receive_;
  bool xoff_requested_ = false;  // message 3 went out, message 4 not yet
  std::optional<sim::WorkId> xon_reminder_;  // a lone XOFF left the transmitter and no lone XON yet
  std::uint64_t overruns_ = 0;
  std::uint64_t framing_errors_ = 0;
};

}  // namespace devices
