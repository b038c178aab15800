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
  UartFirmware();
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
  std::uint32_t baud() const { return format_.baud; }
  std::uint8_t line_control() const { return lcr_; }
  std::uint8_t modem_control() const { return mcr_; }
  bool dtr() const { return (mcr_ & 0x01) != 0; }
  bool rts() const { return (mcr_ & 0x02) != 0; }
  bool break_on() const { return (lcr_ & 0x40) != 0; }
  // "8N1", "7E2", "5N1.5": data bits, parity (N O E M S), stop bits.
  std::string framing() const;

  // The framing the UART's registers give the line now.
  LineFormat format() const { return format_; }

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
  void queue_message(const Message& message);

  // The connector as plugs see it.
  class Port : public LinePort {
   public:
    explicit Port(UartFirmware& uart) : uart_(uart) {}
    void receive(std::uint8_t byte, const LineFormat& format) override { uart_.receive(byte, format); }
    void set_input_lines(std::uint8_t lines) override { uart_.set_line_status(lines); }
    LineFormat format() const override { return uart_.format(); }
    void catch_up(sim::VTime until) override { uart_.catch_up(until); }

   private:
    UartFirmware& uart_;
  };

  void set_modem_control(std::uint8_t mcr);
  // Sets the divisor and line control registers and the framing they give.
  void set_format(std::uint32_t divisor, std::uint8_t lcr);
  void receive(std::uint8_t byte, const LineFormat& format);

  // The line moves on with virtual time whether anything looks or not; only the handing over of
  // finished characters waits.  Whatever looks at the firmware, or at what its line did, first
  // brings both ends of the line up to now (the far end through the plug), so that it sees
  // exactly what it would have seen had each character been handed over the moment it ended.
  void bring_line_up_to_now();
  // The same for readers: what they read is the line's state now.
  void bring_line_up_to_now() const { const_cast<UartFirmware&>(*this).bring_line_up_to_now(); }
  // Finishes, in order, every character on the line that ended by `until`.  Before each, the far
  // end is brought up to that character's end, so that characters crossing in both directions
  // arrive in the order they ended.
  void catch_up(sim::VTime until);
  // Starts the next character now, if it can, and plans the wake-up anew.
  void transmitter_may_move();
  // Starts the next character at `when` if the transmitter is idle and the line can move.
  void start_transmitter(sim::VTime when);
  void finish_character(sim::VTime when);
  // (Re)arms the wake-up that hands finished characters over in time for the USB frame that can
  // see them.
  void plan_wake_up();
  sim::VTime wake_up_time() const;
  void took_from_transmit_buffer();
  void remind_host_of_xon(sim::VTime from);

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
  // The framing the registers give the line, and the time a character takes at it.
  LineFormat format_;
  sim::VTime character_time_ = 0;
  // The character on the line, framed as it started, and when it ends.  Those waiting follow it
  // back to back, each framed as the registers are when it starts.
  bool shifting_now_ = false;
  Outgoing shifting_;
  LineFormat shifting_format_;
  sim::VTime shifting_ends_ = 0;
  bool catching_up_ = false;  // the far end, brought up to a character's end, asks for ours too
  std::optional<sim::WorkId> wake_up_;  // at wake_up_at_
  sim::VTime wake_up_at_ = 0;
  bool out_nakked_ = false;      // a host packet was refused for want of room
  bool output_stopped_ = false;  // message 1 went out, message 2 not yet

  FixedRing<std::uint8_t, kBufferSize> receive_;
  bool xoff_requested_ = false;  // message 3 went out, message 4 not yet
  bool xon_owed_ = false;        // a lone XOFF left the transmitter and no lone XON yet
  std::optional<sim::WorkId> xon_reminder_;
  std::uint64_t overruns_ = 0;
  std::uint64_t framing_errors_ = 0;
};

}  // namespace devices
