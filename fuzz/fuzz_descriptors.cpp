// The USB descriptor walker of the driver library: interfaces are looked up in any bytes that a
// broken device could send as its configuration, and the select request is built from them,
// never reading outside the block (the block is exactly the input's size).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/usb/usb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static sim::Scheduler scheduler{1};
  static kernel::Kernel kernel{scheduler};
  if (size < sizeof(USB_CONFIGURATION_DESCRIPTOR)) return 0;
  auto block = std::make_unique<std::uint8_t[]>(size);
  std::memcpy(block.get(), data, size);
  auto* config = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(block.get());
  // The library trusts wTotalLength as the driver hands it the buffer it read: the block holds it.
  if (config->wTotalLength > size) config->wTotalLength = static_cast<USHORT>(size);

  std::vector<USBD_INTERFACE_LIST_ENTRY> list;
  PVOID start = config;
  while (list.size() < 8) {
    PUSB_INTERFACE_DESCRIPTOR found = USBD_ParseConfigurationDescriptorEx(config, start, -1, -1, -1, -1, -1);
    if (found == nullptr) break;
    list.push_back({found, nullptr});
    start = reinterpret_cast<std::uint8_t*>(found) + 1;
  }
  list.push_back({nullptr, nullptr});
  if (PURB urb = USBD_CreateConfigurationRequestEx(config, list.data())) ExFreePool(urb);
  return 0;
}
