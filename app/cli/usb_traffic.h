// What crosses the USB between the host and each adapter while it is watched: the data bytes each
// way, and the host's flow control.  The demo's figures and its progress line come from here,
// so they show what the bus carried rather than what the programs at either end believe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "platform/usb/transfer.h"

namespace usb {
class HostController;
}

namespace app {

struct AdapterTraffic {
  std::uint64_t to_adapter = 0;    // data bytes of completed bulk OUT transfers
  std::uint64_t from_adapter = 0;  // data bytes of completed bulk IN transfers, XON and XOFF left out
  // A lone XOFF or XON (a one-byte bulk OUT packet) is the host's flow control, not data.
  unsigned xoff_sent = 0;
  unsigned xon_sent = 0;
};

// Watches the host controller from construction to destruction.
class UsbTraffic : public usb::TransferObserver {
 public:
  explicit UsbTraffic(usb::HostController& host);
  ~UsbTraffic() override;
  UsbTraffic(const UsbTraffic&) = delete;
  UsbTraffic& operator=(const UsbTraffic&) = delete;

  // The tally of the adapter at USB address `address` (all zero while nothing crossed).
  AdapterTraffic of(std::uint8_t address) const;
  // Called after each completed bulk transfer that moved something.
  void on_change(std::function<void()> listener) { listener_ = std::move(listener); }

  void transfer_completed(const usb::TransferEvent& event) override;

 private:
  usb::HostController& host_;
  std::map<std::uint8_t, AdapterTraffic> tallies_;
  std::function<void()> listener_;
};

}  // namespace app
