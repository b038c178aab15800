// The scripted peer: a serial device at the far end of an adapter's line that a script or a test
// drives.  It sends what it is given at the adapter's framing, one character time apart, records
// everything the adapter sends, drives the modem lines the adapter sees, and (unless told to
// ignore them) stops sending on XOFF or while the adapter's RTS is low, and goes on after XON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <optional>
#include <span>
#include <vector>

#include "devices/serial_adapter/line.h"
#include "platform/sim/scheduler.h"

namespace devices {

class ScriptedPeer : public LinePlug {
 public:
  explicit ScriptedPeer(LinePort& port) : port_(port) {}
  // Cancels its character in flight.
  ~ScriptedPeer() override;
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // ---- LinePlug ------------------------------------------------------------------------------
  void transmitted(std::uint8_t byte, const LineFormat& format) override;
  void output_lines(bool dtr, bool rts) override;
  void plugged(bool in) override;

  bool is_plugged() const { return plugged_; }
  // Queues bytes to send after those already queued.  They move only while the peer is plugged in
  // and the adapter's UART has a baud; each goes out at the framing the adapter has when it starts.
  void send(std::span<const std::uint8_t> bytes);
  // Drops what is queued and not yet started; a character already on the line finishes.
  void discard_pending() { outgoing_.clear(); }
  // Everything the adapter sent since the last call, oldest first, XON and XOFF included.
  std::vector<std::uint8_t> take_received();
  // Called (at dispatch level) each time a character has been recorded, so that whoever relays
  // the line elsewhere need not poll for it.  An empty function removes the listener.
  void set_receive_listener(std::function<void()> listener) { receive_listener_ = std::move(listener); }
  // The modem lines the peer shows the adapter (kMsrCts, kMsrDsr, kMsrRi, kMsrDcd), applied at once
  // while plugged in, and again whenever it is plugged in.
  void set_lines(std::uint8_t lines);
  std::uint8_t lines() const { return lines_; }
  // Whether XON/XOFF and RTS from the adapter hold its sending (true at first).
  void set_honours_flow(bool honours) { set_honours(honours, honours); }
  bool honours_flow() const { return honours_xon_xoff_ && honours_rts_; }
  // Each on its own: a device may obey XON/XOFF, or take the adapter's RTS as its CTS, or both.
  void set_honours(bool xon_xoff, bool rts);

  std::size_t pending() const { return outgoing_.size(); }
  // Sending is held by an XOFF or by RTS (each only while honoured).
  bool held() const;
  bool adapter_rts() const { return adapter_rts_; }
  // Characters that arrived framed differently from the adapter's settings (garbled, not recorded).
  std::uint64_t framing_errors() const { return framing_errors_; }

 private:
  void start_next();
  void finish_character();
  void cancel_work();

  LinePort& port_;
  bool plugged_ = false;
  bool honours_xon_xoff_ = true;
  bool honours_rts_ = true;
  bool xoff_received_ = false;
  bool adapter_rts_ = false;
  std::uint8_t lines_ = 0;
  std::deque<std::uint8_t> outgoing_;
  std::vector<std::uint8_t> received_;
  std::function<void()> receive_listener_;
  std::optional<sim::WorkId> in_flight_;
  std::uint8_t sending_ = 0;  // the character in flight, framed as it started
  LineFormat sending_format_;
  // While the adapter has no baud the peer cannot see when it gets one, so it looks again later.
  std::optional<sim::WorkId> baud_retry_;
  std::uint64_t framing_errors_ = 0;
};

}  // namespace devices
