// Another host at the far end of a null-modem cable.  The adapter there has no COM port of ours
// (the serial driver serves one port, bound to the adapter at the near end), so this drives it
// straight at its USB pipes through the host controller, as a program on a second PC would: it
// sets the UART with vendor requests, keeps one bulk IN transfer outstanding, and feeds bulk OUT
// in transfers of at most one packet.  It honours XON/XOFF arriving from the line.
//
// The adapter must be configured (its endpoints open), and its own driver must not use its pipes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "platform/sim/scheduler.h"
#include "platform/usb/transfer.h"

namespace usb {
class HostController;
}

namespace machine {

class FarHost {
 public:
  FarHost(usb::HostController& host, std::uint8_t address);
  // Delivers the completions of transfers still outstanding at once (call stop() to end cleanly).
  ~FarHost();
  FarHost(const FarHost&) = delete;
  FarHost& operator=(const FarHost&) = delete;

  // Sets the UART's divisor, line control and modem control (DTR 0x01, RTS 0x02, OUT2 0x08), one
  // vendor request each, waiting for each on the calling simulated thread.  False when the adapter
  // refused one or did not answer within a second.
  bool set_uart(std::uint32_t divisor, std::uint8_t line_control, std::uint8_t modem_control);

  // Starts reading: one bulk IN transfer stays outstanding until stop().
  void start();
  // Queues bytes to send after those already queued.
  void send(std::span<const std::uint8_t> bytes);
  // Bytes queued or in a transfer that the adapter has not taken yet.
  std::size_t pending() const { return outgoing_.size(); }
  // Everything that arrived since the last call, oldest first, XON and XOFF included.
  std::vector<std::uint8_t> take_received();
  // Sending is held by an XOFF from the line.
  bool held() const { return held_; }
  // The status of the first transfer that failed (other than by stop()), if any did.
  std::optional<USBD_STATUS> failure() const { return failure_; }

  // Cancels the outstanding transfers and waits on the calling simulated thread for their
  // completions; nothing is submitted afterwards.
  void stop();

 private:
  void submit_in();
  void submit_out();
  void in_completed(const usb::TransferResult& result);
  void out_completed(const usb::TransferResult& result);
  void note_failure(USBD_STATUS status);
  // Blocks the calling simulated thread until `done()` or `deadline`; completions wake it.
  bool wait(const std::function<bool()>& done, sim::VTime deadline);
  bool vendor_request(std::uint8_t request, std::span<const std::uint8_t> data);

  usb::HostController& host_;
  sim::Scheduler& scheduler_;
  std::uint8_t address_;
  bool stopping_ = false;
  bool held_ = false;
  std::optional<usb::TransferId> in_flight_in_;
  std::optional<usb::TransferId> in_flight_out_;
  std::optional<usb::TransferId> in_flight_control_;
  std::optional<USBD_STATUS> failure_;
  std::optional<USBD_STATUS> control_status_;
  sim::ThreadId waiter_ = sim::kNoThread;
  std::array<std::uint8_t, 64> in_buffer_{};
  std::array<std::uint8_t, 64> out_buffer_{};
  std::array<std::uint8_t, 4> control_buffer_{};
  std::deque<std::uint8_t> outgoing_;
  std::vector<std::uint8_t> received_;
};

}  // namespace machine
