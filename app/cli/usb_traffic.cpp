/*
 * Counts, per USB address, the data bytes of successful, non-empty bulk transfers in each
 * direction. A one-byte XON or XOFF sent to the adapter is tallied separately as flow control. An
 * optional listener is called after each transfer that was counted. The observer is registered
 * with the host controller from construction to destruction.
 */
#include "app/cli/usb_traffic.h"

#include <algorithm>

#include "devices/serial_adapter/line.h"
#include "platform/usb/host_controller.h"

namespace app {
namespace {

bool is_flow_character(std::uint8_t byte) { return byte == devices::kXon || byte == devices::kXoff; }

}  // namespace

UsbTraffic::UsbTraffic(usb::HostController& host) : host_(host) { host_.add_observer(*this); }

UsbTraffic::~UsbTraffic() { host_.remove_observer(*this); }

AdapterTraffic UsbTraffic::of(std::uint8_t address) const {
  const auto found = tallies_.find(address);
  return found == tallies_.end() ? AdapterTraffic{} : found->second;
}

void UsbTraffic::transfer_completed(const usb::TransferEvent& event) {
  if (event.status != USBD_STATUS_SUCCESS || event.type != usb::TransferType::Bulk || event.data.empty()) return;
  AdapterTraffic& tally = tallies_[event.address];
  // A one-byte OUT packet holding XON or XOFF counts as flow control. The same bytes inside a
  // longer OUT packet count as data.
  if (!event.in() && event.data.size() == 1 && is_flow_character(event.data[0])) {
    ++(event.data[0] == devices::kXoff ? tally.xoff_sent : tally.xon_sent);
  } else if (event.in()) {
    // In IN data, every XON and XOFF is left out wherever it sits. Example: the bytes 0x41, XOFF,
    // 0x42 add 2.
    tally.from_adapter += static_cast<std::uint64_t>(
        std::count_if(event.data.begin(), event.data.end(), [](std::uint8_t b) { return !is_flow_character(b); }));
  } else {
    tally.to_adapter += event.data.size();
  }
  if (listener_) listener_();
}

}  // namespace app
