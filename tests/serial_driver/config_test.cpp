// The adapter's USB configuration at start: descriptors read, first interface selected, and
// configurations that cannot be trusted refused.
#include "devices/serial_adapter/descriptors.h"
#include "tests/serial_driver/driver_fixture.h"

namespace krlusb_test {
namespace {

// Builds the options for an adapter numbered "5" that carries the given hardware quirks, so each
// case plugs a COM5 device that differs only in its descriptors or endpoints.
machine::SerialAdapterOptions with_hardware(devices::AdapterOptions hardware) {
  machine::SerialAdapterOptions options;
  options.port_number = "5";
  options.adapter = hardware;
  return options;
}

TEST_F(DriverTest, ConfigurationIsReadInTwoStepsAndTheFirstInterfaceSelected) {
  auto& adapter = plug_numbered("5");
  // 25 bytes first; the descriptor says 39, so 55 bytes of room the second time.
  EXPECT_TRUE(logged("bytes txferred: 25"));
  EXPECT_TRUE(logged("Configuration Descriptor Actual Length: 39"));
  EXPECT_TRUE(logged("bytes txferred: 39"));
  // A device that never got a select-configuration request reports configuration 0, as the failed
  // descriptor read below shows; kConfigurationValue here proves the selection reached the device.
  EXPECT_EQ(adapter.device->configuration(), devices::kConfigurationValue);

  krlusb::PDEVICE_EXTENSION e = ext(adapter);
  ASSERT_NE(e->Interface, nullptr);
  // The interface information is sized for exactly three pipes, which matches NumberOfPipes below.
  EXPECT_EQ(e->Interface->Length, USBD_INTERFACE_INFORMATION_SIZE(3));
  ASSERT_EQ(e->Interface->NumberOfPipes, 3U);
  // Pipe i must match this order (bulk IN, bulk OUT, interrupt IN), and each pipe reports a
  // 4096-byte maximum transfer and a pipe handle.
  const UCHAR endpoints[] = {devices::kBulkInEndpoint, devices::kBulkOutEndpoint, devices::kInterruptInEndpoint};
  for (ULONG i = 0; i < 3; i++) {
    EXPECT_EQ(e->Interface->Pipes[i].EndpointAddress, endpoints[i]);
    EXPECT_EQ(e->Interface->Pipes[i].MaximumTransferSize, 4096U);
    EXPECT_NE(e->Interface->Pipes[i].PipeHandle, nullptr);
  }
  ASSERT_NE(e->DeviceDescriptor, nullptr);
  EXPECT_EQ(e->DeviceDescriptor->idVendor, 0x0C9E);
  // After a good start the device is not stopped, and the extension no longer holds a
  // configuration descriptor once the interface has been chosen.
  EXPECT_EQ(e->Stopped, 0);
  EXPECT_EQ(e->UsbConfigurationDescriptor, nullptr);
}

TEST_F(DriverTest, OnlyTheFirstOfTwoInterfacesIsSelected) {
  auto& adapter = plug(with_hardware({.second_interface = true}));
  ASSERT_NE(ext(adapter)->Interface, nullptr);
  // With two interfaces, interface 0 is chosen and keeps its three pipes.
  EXPECT_EQ(ext(adapter)->Interface->InterfaceNumber, 0);
  EXPECT_EQ(ext(adapter)->Interface->NumberOfPipes, 3U);
}

TEST_F(DriverTest, UntrustworthyConfigurationsAreNotSelected) {
  struct Case {
    const char* what;
    devices::AdapterOptions hardware;
    const char* line;
  };
  // One case is a configuration whose total length claims 20 bytes more than it has; two cases
  // give the interface only two endpoints, one of them with a second interface present.
  const Case cases[] = {
      {"total length lie", {.total_length_overstatement = 20}, "Configuration Descriptor malformed"},
      {"two endpoints", {.endpoint_count = 2}, "Interface lacks the bulk IN, bulk OUT and interrupt IN pipes"},
      {"two endpoints and a second interface",
       {.second_interface = true, .endpoint_count = 2},
       "Interface lacks the bulk IN, bulk OUT and interrupt IN pipes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t mark = log_mark();
    auto& adapter = plug(with_hardware(c.hardware));
    EXPECT_TRUE(logged_since(mark, c.line));
    EXPECT_EQ(ext(adapter)->Interface, nullptr);
    // Without its pipes the adapter would be a COM port that writes into nothing: the start fails.
    EXPECT_TRUE(logged_since(mark, "Start failed: the adapter's USB configuration is unusable, it gets no COM port"));
    EXPECT_EQ(adapter.start_status, STATUS_UNSUCCESSFUL);
    // With no interface there is no pipe to read, so a bulk-or-interrupt read is refused with
    // STATUS_INVALID_PARAMETER.
    EXPECT_EQ(ioctl(k().device_name(fdo(adapter)), krlusb::IOCTL_NC_BULK_OR_INTERRUPT_READ, le32(0), 8).status,
              STATUS_INVALID_PARAMETER);
    // Unplugged so that the next case plugs a fresh COM5 device.
    unplug(adapter.name);
  }
}

TEST_F(DriverTest, AFailedDescriptorReadSkipsTheConfiguration) {
  auto& adapter = plug_numbered("5");
  EXPECT_EQ(pnp(adapter.name, IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
  // The device was started once, so the stop and stall make only the restart's descriptor read
  // fail.
  adapter.device->stall_requests(devices::RequestKind::Descriptor, true);
  const std::size_t mark = log_mark();
  EXPECT_EQ(pnp(adapter.name, IRP_MN_START_DEVICE), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(ext(adapter)->DeviceDescriptor, nullptr);
  // The exit line prints the status in hex; c0000001 is STATUS_UNSUCCESSFUL, the value that pnp
  // returns.
  EXPECT_TRUE(logged_since(mark, "KRLUSB.SYS: exit NC_StartDevice (c0000001)"));
  // No configuration descriptor line is logged, so the start gave up after the device descriptor
  // read failed.
  EXPECT_FALSE(logged_since(mark, "Configuration Descriptor"));
  EXPECT_EQ(adapter.device->configuration(), 0);
}

TEST_F(DriverTest, ARestartReplacesTheDescriptorsWithoutLeaking) {
  auto& adapter = plug_numbered("5");
  EXPECT_EQ(pnp(adapter.name, IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
  // Pool blocks under the driver's tag are counted between stop and start, so an equal count
  // afterwards means the restart's descriptor allocations are balanced by frees.
  const std::size_t blocks = k().pool_stats(krlusb::KRLUSB_POOL_TAG).blocks;
  EXPECT_EQ(pnp(adapter.name, IRP_MN_START_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(adapter.device->configuration(), devices::kConfigurationValue);
  ASSERT_NE(ext(adapter)->Interface, nullptr);
  // The restart found no number (the node is no longer new), so no list node or blocks were added.
  EXPECT_EQ(k().pool_stats(krlusb::KRLUSB_POOL_TAG).blocks, blocks);
}

}  // namespace
}  // namespace krlusb_test
