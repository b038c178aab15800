// Printer bridges on the machine: the printer-port driver at boot, the keys a plug writes, the
// names the machine makes, and a bridge leaving the bus.
#include <gtest/gtest.h>
#include <unistd.h>

#include "devices/printer_bridge/printer_bridge.h"
#include "machine/machine.h"
#include "printer_driver/krlptr.h"

namespace {

constexpr char kEnum[] = "HKEY_LOCAL_MACHINE\\Enum\\USB\\";
constexpr char kClass[] = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Class\\";

class BridgeMachineTest : public ::testing::Test {
 protected:
  BridgeMachineTest()
      : folder_(std::filesystem::temp_directory_path() /
                ("krl-bridge-test-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::remove_all(folder_);
  }
  ~BridgeMachineTest() override { std::filesystem::remove_all(folder_); }

  machine::MachineOptions options() const {
    machine::MachineOptions o;
    o.folder = folder_;
    return o;
  }
  static machine::PluggedBridge& plug(machine::Machine& m, const machine::PrinterBridgeOptions& options) {
    machine::PluggedBridge* plugged = nullptr;
    EXPECT_TRUE(m.run("plug", [&] { plugged = &m.plug_bridge(options); }));
    return *plugged;
  }
  static std::string text(machine::Machine& m, const std::string& key, const char* name) {
    const auto value = m.registry().get(key, name);
    return value ? value->as_string().value_or("(not text)") : "(missing)";
  }

  std::filesystem::path folder_;
};

TEST_F(BridgeMachineTest, TheControlDeviceIsThereWithNoBridge) {
  machine::Machine m(options());
  EXPECT_NE(m.kernel().find_device("\\Device\\KRLLPT"), nullptr);
  EXPECT_EQ(m.kernel().symbolic_link_target("\\DosDevices\\KRLLPT"), "\\Device\\KRLLPT");
  EXPECT_EQ(krlptr::TNQUSB_DeviceListHeader, nullptr);
  EXPECT_NE(m.printer_driver(), nullptr);
}

TEST_F(BridgeMachineTest, APlugWritesTheDeviceKeyAndItsDriverKey) {
  machine::Machine m(options());
  m.kernel().verifier().set_mode(kernel::Verifier::Mode::Record);
  machine::PrinterBridgeOptions first;
  first.instance = "BAY7";
  const machine::PluggedBridge& p1 = plug(m, first);
  EXPECT_EQ(p1.name, "p1");
  EXPECT_EQ(p1.start_status, STATUS_SUCCESS);
  EXPECT_TRUE(p1.started);
  EXPECT_NE(m.kernel().find_device("\\Device\\KRLLPT1"), nullptr);
  const std::string key = std::string(kEnum) + "VID_0C9E&PID_0300\\BAY7";
  EXPECT_EQ(text(m, key, "Class"), "USB");
  EXPECT_EQ(text(m, key, "HardwareID"), "USB\\VID_0C9E&PID_0300");
  EXPECT_EQ(text(m, key, "Driver"), "USB2LPTPort\\0000");
  EXPECT_EQ(p1.driver_key, "USB2LPTPort\\0000");
  const std::string driver_key = std::string(kClass) + "USB2LPTPort\\0000";
  EXPECT_EQ(text(m, driver_key, "MatchingDeviceId"), "USB\\VID_0C9E&PID_0300");
  EXPECT_EQ(text(m, driver_key, "NTMPDriver"), "KRLPTR.SYS");

  // A second bridge takes the next driver key; plugged again, the first keeps its own.
  const machine::PluggedBridge& p2 = plug(m, {});
  EXPECT_EQ(p2.driver_key, "USB2LPTPort\\0001");
  EXPECT_NE(m.kernel().find_device("\\Device\\KRLLPT2"), nullptr);
  NTSTATUS status = STATUS_PENDING;
  ASSERT_TRUE(m.run("unplug", [&] { status = m.unplug("p1"); }));
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_EQ(m.find_bridge("p1"), nullptr);
  EXPECT_EQ(m.kernel().find_device("\\Device\\KRLLPT1"), nullptr);
  machine::PrinterBridgeOptions again = first;
  again.name = "back";
  EXPECT_EQ(plug(m, again).driver_key, "USB2LPTPort\\0000");
  EXPECT_NE(m.kernel().find_device("\\Device\\KRLLPT1"), nullptr);  // the lowest free number again
  m.shut_down();
  for (const kernel::Violation& v : m.kernel().verifier().violations()) ADD_FAILURE() << v.text;
}

TEST_F(BridgeMachineTest, InstanceNamesAreUniqueAcrossTheProducts) {
  machine::Machine m(options());
  ASSERT_TRUE(m.run("plug", [&] {
    m.plug_serial({});  // INST1 of 0200
    machine::SerialAdapterOptions hub;
    hub.product_id = 0x0210;
    m.plug_serial(hub);  // INST2 of 0210
  }));
  EXPECT_EQ(plug(m, {}).instance, "INST3");
  machine::SerialAdapterOptions next;
  ASSERT_TRUE(m.run("plug", [&] { EXPECT_EQ(m.plug_serial(next).instance, "INST4"); }));
}

TEST_F(BridgeMachineTest, NamesInUseAreRefused) {
  machine::Machine m(options());
  machine::PrinterBridgeOptions options;
  options.name = "x";
  plug(m, options);
  ASSERT_TRUE(m.run("plug again", [&] {
    EXPECT_THROW(m.plug_bridge(options), machine::Refused);
    machine::SerialAdapterOptions serial;
    serial.name = "x";
    EXPECT_THROW(m.plug_serial(serial), machine::Refused);
    machine::PrinterBridgeOptions same_instance;
    same_instance.instance = m.find_bridge("x")->instance;
    EXPECT_THROW(m.plug_bridge(same_instance), machine::Refused);
    EXPECT_THROW(m.unplug("nobody"), machine::Refused);
  }));
}

TEST_F(BridgeMachineTest, ABridgeThatVanishesIsUnplugged) {
  machine::Machine m(options());
  m.kernel().verifier().set_mode(kernel::Verifier::Mode::Record);
  machine::PluggedBridge& bridge = plug(m, {});
  bridge.device->vanish_after(devices::BridgePipe::Control, 0);
  NTSTATUS status = STATUS_SUCCESS;
  ASSERT_TRUE(m.run("ask", [&] {
    status = m.kernel().device_io_control("\\Device\\KRLLPT1", 0x221808, {}, 1).status;  // port status
  }));
  EXPECT_NE(status, STATUS_SUCCESS);
  m.advance(sim::milliseconds(100));
  EXPECT_EQ(m.find_bridge("p1"), nullptr);
  EXPECT_EQ(m.kernel().find_device("\\Device\\KRLLPT1"), nullptr);
  m.shut_down();
  for (const kernel::Violation& v : m.kernel().verifier().violations()) ADD_FAILURE() << v.text;
}

// A restart lets go of the bridges and KRLPTR and brings them back: the driver's globals start
// afresh, each bridge still plugged is started again under its own keys with its device numbered
// as before, and it answers; a serial adapter beside it comes back too.
TEST_F(BridgeMachineTest, ARebootStartsPluggedBridgesAgain) {
  machine::Machine m(options());
  m.kernel().verifier().set_mode(kernel::Verifier::Mode::Record);
  machine::PrinterBridgeOptions first;
  first.instance = "BAY1";
  plug(m, first);
  machine::PrinterBridgeOptions second;
  second.instance = "BAY2";
  plug(m, second);
  ASSERT_TRUE(m.run("plug serial", [&] { m.plug_serial({}); }));
  // An ECP negotiation on the second bridge leaves its extensibility byte in the driver's globals.
  kernel::IoResult negotiated;
  ASSERT_TRUE(m.run("set mode 3", [&] {
    negotiated = m.kernel().device_io_control("\\Device\\KRLLPT2", 0x220034, std::vector<std::uint8_t>{3}, 0);
  }));
  ASSERT_EQ(negotiated.status, STATUS_SUCCESS);
  ASSERT_EQ(krlptr::ExtensByte, 0x10);

  m.reboot();
  EXPECT_EQ(krlptr::ExtensByte, 0);
  EXPECT_NE(krlptr::TNQUSB_DeviceListHeader, nullptr);
  EXPECT_NE(m.kernel().find_device("\\Device\\KRLLPT"), nullptr);
  const char* const devices[] = {"\\Device\\KRLLPT1", "\\Device\\KRLLPT2"};
  for (std::size_t i = 0; i < m.bridges().size(); ++i) {
    const machine::PluggedBridge& bridge = *m.bridges()[i];
    SCOPED_TRACE(bridge.name);
    EXPECT_TRUE(bridge.started);
    EXPECT_EQ(bridge.start_status, STATUS_SUCCESS);
    EXPECT_EQ(bridge.driver_key, i == 0 ? "USB2LPTPort\\0000" : "USB2LPTPort\\0001");
    EXPECT_NE(m.config_manager().find("USB\\VID_0C9E&PID_0300\\" + bridge.instance), 0U);
    kernel::IoResult result;
    ASSERT_TRUE(m.run("ask", [&] { result = m.kernel().device_io_control(devices[i], 0x221808, {}, 1); }));
    EXPECT_EQ(result.status, STATUS_SUCCESS);
    // The first printer is ready (Select and nFault high); the second is still in ECP mode (PError
    // high too): a restart of the PC does not reach the printer at the end of the cable.
    EXPECT_EQ(result.output, std::vector<std::uint8_t>{i == 0 ? std::uint8_t{0x18} : std::uint8_t{0x38}});
  }
  ASSERT_EQ(m.serial_adapters().size(), 1U);
  EXPECT_TRUE(m.serial_adapters()[0]->started);
  m.shut_down();
  for (const kernel::Violation& v : m.kernel().verifier().violations()) ADD_FAILURE() << v.text;
}

}  // namespace
