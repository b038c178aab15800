// A transfer the bus driver refuses before it reaches the bus moved nothing, and says so.
#include "tests/usb/bus_bench.h"

namespace {

using usb_test::bulk;

// Deriving from both the gtest fixture and the bench makes run, select, pipe_of, call, bus and
// device usable directly in the test body.
class RefusedTransfer : public ::testing::Test, protected usb_test::BusBench {
 protected:
  RefusedTransfer() : BusBench(3) {}
};

TEST_F(RefusedTransfer, ReportsNoBytesMoved) {
  run([&] {
    auto record = select(0);
    std::vector<std::uint8_t> data(100, 1);
    // Unplugging before either URB is sent means both requests are refused by the bus driver and
    // never reach the bus.
    bus.unplug(device);
    URB gone = bulk(pipe_of(record, 1), data.data(), 100);
    EXPECT_EQ(call(&gone), STATUS_DEVICE_NOT_CONNECTED);
    // The length field is in and out: a refusal sets it to zero even though 100 bytes were asked
    // for.
    EXPECT_EQ(gone.UrbBulkOrInterruptTransfer.TransferBufferLength, 0u);

    URB vendor = usb_test::make_urb(URB_FUNCTION_VENDOR_DEVICE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
    vendor.UrbControlVendorClassRequest.TransferBuffer = data.data();
    vendor.UrbControlVendorClassRequest.TransferBufferLength = 8;
    // Only failure is checked here, not which status.
    EXPECT_FALSE(NT_SUCCESS(call(&vendor)));
    EXPECT_EQ(vendor.UrbControlVendorClassRequest.TransferBufferLength, 0u);
  });
}

}  // namespace
