// Start that fails, stop and restart, names and DOS names over a device's life, requests the
// driver does not handle, and power.
#include <cstring>

#include "tests/printer_driver/driver_fixture.h"

namespace krlptr_test {
namespace {

using Pnp = PrinterDriverTest;
using Power = PrinterDriverTest;
using V = std::vector<std::uint8_t>;

// A configuration whose wTotalLength promises more than the device sends: the start fails, and
// every reader of the interface finds none rather than a stale or null record.
TEST_F(Pnp, AFailedStartLeavesAWorkingStateAndNoInterface) {
  plug([](FakeBridge& b) { b.descriptors[0x0200][2] = 200; });
  EXPECT_EQ(ext(0)->DeviceState, krlptr::TNQUSB_WORKING);
  EXPECT_EQ(ext(0)->InterfaceInformation, nullptr);
  EXPECT_EQ(ext(0)->ConfigurationDescriptor, nullptr);
  EXPECT_NE(ext(0)->DeviceDescriptor, nullptr);
  EXPECT_EQ(ioctl("KRLLPT1", kGetInterfaceInformation, {}, 4).status, krlptr::TNQUSB_STATUS_NO_INTERFACE);
  EXPECT_EQ(ioctl("KRLLPT1", kGetCurrentInterface, {}, 1).status, krlptr::TNQUSB_STATUS_NO_INTERFACE);
  EXPECT_EQ(ioctl("KRLLPT1", kSetCurrentInterface, {1}, 0).status, krlptr::TNQUSB_STATUS_NO_INTERFACE);
  EXPECT_EQ(ioctl("KRLLPT1", kGetInternalConfigurationDescriptor, {}, 4).status, STATUS_UNSUCCESSFUL);
  on_thread([&] {
    PFILE_OBJECT file = open("KRLLPT1");
    Request write;
    start_write(file, write, {1});
    wait(write);
    EXPECT_EQ(write.status, krlptr::TNQUSB_STATUS_NO_WRITE_PIPE);
    close(file);
  });
}

// A failed selection frees the old interface record and leaves no pipe pointing into it.
TEST_F(Pnp, AFailedInterfaceSelectionDropsTheOldPipes) {
  plug();
  bridge(0).fail[0] = {usb::Handshake::Stall};
  EXPECT_FALSE(NT_SUCCESS(ioctl("KRLLPT1", kSetCurrentInterface, {1}, 0).status));
  EXPECT_EQ(ext(0)->InterfaceInformation, nullptr);
  for (const auto& entry : ext(0)->PipeList) EXPECT_EQ(entry.PipeInfo, nullptr);
  EXPECT_EQ(ioctl("KRLLPT1", kGetCurrentInterface, {}, 1).status, krlptr::TNQUSB_STATUS_NO_INTERFACE);
}

// Stop deletes the DOS name; the restart makes it again, and neither leaks the descriptors.
TEST_F(Pnp, StopAndRestartKeepTheDosNameAndLeakNothing) {
  plug();
  const auto before = k_.pool_stats(krlptr::TNQUSB_POOL_TAG);
  EXPECT_EQ(pnp(0, IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
  EXPECT_FALSE(k_.symbolic_link_target("\\DosDevices\\KRLLPT1").has_value());
  EXPECT_EQ(pnp(0, IRP_MN_START_DEVICE), STATUS_SUCCESS);
  EXPECT_TRUE(k_.symbolic_link_target("\\DosDevices\\KRLLPT1").has_value());
  const auto after = k_.pool_stats(krlptr::TNQUSB_POOL_TAG);
  EXPECT_EQ(after.blocks, before.blocks);
  EXPECT_EQ(after.bytes, before.bytes);
  EXPECT_EQ(ioctl("KRLLPT1", kGetCurrentInterface, {}, 1).output, V{2});
}

// Requests the driver does not handle go down as they came: the bus driver leaves a capabilities
// query it does not answer at "not supported".
TEST_F(Pnp, RequestsTheDriverDoesNotHandleKeepTheirStatus) {
  plug();
  EXPECT_EQ(pnp(0, IRP_MN_QUERY_CAPABILITIES), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(pnp(0, IRP_MN_QUERY_STOP_DEVICE), STATUS_SUCCESS);
}

TEST_F(Pnp, ADeviceRemovedBeforeItsStartLeavesNoDosName) {
  plug();
  on_thread([&] {
    FakeBridge second;
    PDEVICE_OBJECT pdo = bus_->plug(second);
    ASSERT_EQ(krlptr::TNQUSB_AddDevice(driver_, pdo), STATUS_SUCCESS);
    EXPECT_TRUE(k_.symbolic_link_target("\\DosDevices\\KRLLPT2").has_value());
    bus_->unplug(second);
    k_.pnp().remove(pdo, false);
    EXPECT_FALSE(k_.symbolic_link_target("\\DosDevices\\KRLLPT2").has_value());
    EXPECT_EQ(k_.find_device("\\Device\\KRLLPT2"), nullptr);
  });
}

// The DOS name is taken already: the add-device fails and leaves neither object nor name.
TEST_F(Pnp, AFailedAddDeviceLeavesNoObjectBehind) {
  UNICODE_STRING link;
  UNICODE_STRING target;
  std::u16string link_name = u"\\DosDevices\\KRLLPT1";
  std::u16string target_name = u"\\Device\\Elsewhere";
  RtlInitUnicodeString(&link, link_name.data());
  RtlInitUnicodeString(&target, target_name.data());
  on_thread([&] { ASSERT_EQ(IoCreateSymbolicLink(&link, &target), STATUS_SUCCESS); });
  plug();
  EXPECT_EQ(pdo(0)->AttachedDevice, nullptr);
  EXPECT_EQ(k_.find_device("\\Device\\KRLLPT1"), nullptr);
  on_thread([&] { IoDeleteSymbolicLink(&link); });
  plug();
  EXPECT_EQ(std::string(ext(1)->DeviceName), "KRLLPT1");
}

// Without memory for its list node a device works unlisted, and its number stays taken.
TEST_F(Pnp, AnUnlistedDeviceKeepsItsNumber) {
  on_thread([&] { k_.verifier().fail_nth_allocation(3); });  // the two names, then the node
  plug();
  EXPECT_FALSE(k_.verifier().failure_pending());
  EXPECT_EQ(std::string(ext(0)->DeviceName), "KRLLPT1");
  EXPECT_EQ(read_le32(ioctl("KRLLPT", kGetDeviceInstances, {}, 4).output), 8u);
  plug();
  EXPECT_EQ(std::string(ext(1)->DeviceName), "KRLLPT2");
  EXPECT_EQ(read_le32(ioctl("KRLLPT", kGetDeviceInstances, {}, 4).output), 8u + 72);
}

TEST_F(Pnp, AllNumbersTakenTheNextBridgeIsNotAdded) {
  for (int i = 0; i < 127; ++i) plug();
  EXPECT_EQ(std::string(ext(126)->DeviceName), "KRLLPT127");
  on_thread([&] {
    char name[krlptr::TNQUSB_NAME_LENGTH];
    EXPECT_FALSE(krlptr::TNQUSB_MakeUniqueName("KRLLPT", name));
    EXPECT_STREQ(name, "KRLLPT127");
    EXPECT_EQ(krlptr::TNQUSB_AddDevice(driver_, pdo(0)), STATUS_OBJECT_NAME_COLLISION);
  });
}

TEST_F(Pnp, UnloadDeletesTheControlDeviceAndItsName) {
  on_thread([&] { k_.unload_driver(driver_); });
  driver_ = nullptr;
  EXPECT_EQ(k_.find_device("\\Device\\KRLLPT"), nullptr);
  EXPECT_FALSE(k_.symbolic_link_target("\\DosDevices\\KRLLPT").has_value());
}

POWER_STATE system_state(SYSTEM_POWER_STATE s) {
  POWER_STATE state;
  state.SystemState = s;
  return state;
}

TEST_F(Power, TheSystemCannotSleepWhileAHandleIsOpen) {
  plug();
  on_thread([&] {
    PFILE_OBJECT file = open("KRLLPT1");
    EXPECT_EQ(k_.pnp().send_power(pdo(0), IRP_MN_QUERY_POWER, SystemPowerState, system_state(PowerSystemSleeping3)),
              STATUS_UNSUCCESSFUL);
    POWER_STATE d3;
    d3.DeviceState = PowerDeviceD3;
    EXPECT_EQ(k_.pnp().send_power(pdo(0), IRP_MN_QUERY_POWER, DevicePowerState, d3), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(k_.pnp().send_power(pdo(0), IRP_MN_QUERY_POWER, SystemPowerState, system_state(PowerSystemWorking)),
              STATUS_SUCCESS);
    close(file);
    EXPECT_EQ(k_.pnp().send_power(pdo(0), IRP_MN_QUERY_POWER, SystemPowerState, system_state(PowerSystemSleeping3)),
              STATUS_SUCCESS);
  });
}

TEST_F(Power, ASystemStateBringsTheDeviceStateAlong) {
  plug();
  EXPECT_EQ(power(0, IRP_MN_SET_POWER, SystemPowerState, system_state(PowerSystemSleeping3)), STATUS_SUCCESS);
  EXPECT_EQ(ext(0)->CurrentDevicePowerState, static_cast<ULONG>(PowerDeviceD3));
  EXPECT_EQ(ext(0)->PendingSystemPowerIrp, nullptr);
  EXPECT_EQ(power(0, IRP_MN_SET_POWER, SystemPowerState, system_state(PowerSystemWorking)), STATUS_SUCCESS);
  EXPECT_EQ(ext(0)->CurrentDevicePowerState, static_cast<ULONG>(PowerDeviceD0));
}

// Without a device request nothing would ever pass the held system request on.
TEST_F(Power, AFailedDeviceRequestStillPassesTheSystemRequestOn) {
  plug();
  on_thread([&] {
    k_.verifier().fail_nth_allocation(1);  // the device request
    EXPECT_EQ(k_.pnp().send_power(pdo(0), IRP_MN_SET_POWER, SystemPowerState, system_state(PowerSystemSleeping3)),
              STATUS_SUCCESS);
    EXPECT_FALSE(k_.verifier().failure_pending());
  });
  EXPECT_EQ(ext(0)->PendingSystemPowerIrp, nullptr);
  EXPECT_EQ(ext(0)->CurrentDevicePowerState, static_cast<ULONG>(PowerDeviceD0));
}

}  // namespace
}  // namespace krlptr_test
