// The machine folder: drives, the registry that survives a restart, and the USB capture.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <unistd.h>

#include "machine/machine.h"
#include "platform/vcomm/port_host.h"
#include "platform/vcomm/serial_stack.h"
#include "serial_driver/krlusb.h"

namespace {

class MachineTest : public ::testing::Test {
 protected:
  MachineTest()
      : folder_(std::filesystem::temp_directory_path() /
                ("krl-machine-test-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    // Clears what an earlier run with the same process id and test name left, before any machine
    // is built there.
    std::filesystem::remove_all(folder_);
  }
  ~MachineTest() override { std::filesystem::remove_all(folder_); }

  machine::MachineOptions options() const {
    machine::MachineOptions o;
    o.folder = folder_;
    return o;
  }
  // ASSERT_TRUE inside a void helper only returns from the helper, so a failed plug is recorded
  // but the calling test carries on.
  static void plug(machine::Machine& m, const machine::SerialAdapterOptions& options) {
    ASSERT_TRUE(m.run("plug", [&] { m.plug_serial(options); }));
  }

  std::filesystem::path folder_;
};

// Whatever drives the machine, a change reaches the registry file within 100 ms of virtual time,
// not only at the end: a run that is killed loses at most that much.
TEST_F(MachineTest, TheRegistryIsSavedWithin100msOfEveryChange) {
  machine::Machine m(options());
  const auto saved_value = [&]() -> std::optional<registry::Value> {
    return registry::Registry::load(folder_ / "system.reg").get("HKLM\\Software\\Krl", "Kept");
  };
  // 500 ms after boot, the boot's own keys have reached system.reg.
  m.advance(sim::milliseconds(500));
  ASSERT_TRUE(std::filesystem::exists(folder_ / "system.reg")) << "the boot's own keys are saved";
  ASSERT_TRUE(m.run("change", [&] { m.registry().set("HKLM\\Software\\Krl", "Kept", registry::Value::dword(1)); }));
  m.advance(sim::milliseconds(50));
  // 50 ms after the change the file still lacks it, yet 110 ms after, it holds it: saves come at
  // most every 100 ms and no later than 100 ms after a change.
  EXPECT_FALSE(saved_value()) << "saved at most every 100 ms";
  m.advance(sim::milliseconds(60));
  EXPECT_EQ(saved_value(), registry::Value::dword(1));
  // A set made outside run also reaches the file within 100 ms.
  m.registry().set("HKLM\\Software\\Krl", "Kept", registry::Value::dword(2));  // from the host side too
  m.advance(sim::milliseconds(100));
  EXPECT_EQ(saved_value(), registry::Value::dword(2));
}

TEST_F(MachineTest, TheFolderKeepsTheRegistryAcrossRestarts) {
  // The key is built from the vendor id, the product id 0x0210 and the instance BAY1 set below.
  const std::string key = "HKEY_LOCAL_MACHINE\\Enum\\USB\\VID_0C9E&PID_0210\\BAY1";
  {
    machine::Machine m(options());
    EXPECT_TRUE(std::filesystem::is_directory(folder_ / "drive_c" / "WINDOWS" / "INF"));
    EXPECT_TRUE(std::filesystem::is_directory(folder_ / "drive_c" / "WINDOWS" / "SYSTEM"));
    EXPECT_TRUE(std::filesystem::is_directory(folder_ / "drive_a"));
    machine::SerialAdapterOptions adapter;
    adapter.product_id = 0x0210;
    adapter.instance = "BAY1";
    adapter.port_number = "12";
    plug(m, adapter);
    EXPECT_EQ(m.registry().get(key, "HardwareID")->as_string(), "USB\\VID_0C9E&PID_0210");
    ASSERT_EQ(m.serial_adapters().size(), 1U);
    const machine::PluggedSerialAdapter& plugged = *m.serial_adapters().front();
    EXPECT_EQ(plugged.start_status, STATUS_SUCCESS);
    // Started: a later start of another adapter must not take this node for its own.
    EXPECT_EQ(m.config_manager().status(plugged.devnode).value_or(0) & (DN_NEED_TO_ENUM | DN_NOT_FIRST_TIME),
              DN_NOT_FIRST_TIME);
  }
  // The first machine was destroyed at the closing brace and left system.reg behind.
  EXPECT_TRUE(std::filesystem::exists(folder_ / "system.reg"));
  // A second machine on the same folder reads the saved registry: the port number is still there,
  // but no adapter counts as plugged.
  machine::Machine again(options());
  EXPECT_EQ(again.registry().get(key, "PortNumber")->as_string(), "12");
  EXPECT_TRUE(again.serial_adapters().empty());
}

// With default options the adapter is named "s1"; unplugging it removes its COMPORT001 device, its
// devnode and its entry.
TEST_F(MachineTest, UnplugRemovesTheStackAndTheNode) {
  machine::Machine m(options());
  plug(m, {});
  const DEVNODE node = m.serial_adapters().front()->devnode;
  EXPECT_NE(m.kernel().find_device("\\Device\\COMPORT001"), nullptr);
  NTSTATUS status = STATUS_PENDING;
  ASSERT_TRUE(m.run("unplug", [&] { status = m.unplug("s1"); }));
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_EQ(m.kernel().find_device("\\Device\\COMPORT001"), nullptr);
  // The config manager has no status for a devnode that is gone.
  EXPECT_FALSE(m.config_manager().status(node).has_value());
  EXPECT_EQ(m.find_serial("s1"), nullptr);
}

TEST_F(MachineTest, ThePcapOptionCapturesTheBus) {
  const std::filesystem::path capture = folder_ / "bus.pcap";
  {
    machine::MachineOptions o = options();
    o.pcap = capture;
    machine::Machine m(o);
    plug(m, {});
  }
  std::ifstream in(capture, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_GT(bytes.size(), 24U);  // the file header and records
  // In the 24-byte pcap file header the link type is the little-endian word at offset 20, so its
  // low byte is there.
  EXPECT_EQ(static_cast<unsigned char>(bytes[20]), 249);  // USBPcap link type
}

// The driver's list of USB serial devices, by port name.
std::vector<std::string> device_list() {
  // Walks the driver's own list from pUsbCom in list order, skipping nodes that have no device
  // object.
  std::vector<std::string> names;
  for (const krlusb::_UsbComDevice* node = krlusb::pUsbCom; node != nullptr; node = node->Next) {
    if (node->pDeviceObject != nullptr) names.emplace_back(node->cpPortName);
  }
  return names;
}

// With port-host numbering, the first adapter gets 3 and the second 4, each stored as PortNumber
// in its own key.
TEST_F(MachineTest, ThePortHostNumbersAdaptersThatStartWithoutANumber) {
  machine::MachineOptions o = options();
  o.port_host_numbers_adapters = true;
  machine::Machine m(o);
  const std::string key1 = "HKEY_LOCAL_MACHINE\\Enum\\USB\\VID_0C9E&PID_0200\\INST1";
  const std::string key2 = "HKEY_LOCAL_MACHINE\\Enum\\USB\\VID_0C9E&PID_0210\\INST2";  // names unique across products
  machine::SerialAdapterOptions first;
  first.name = "a";
  plug(m, first);
  machine::SerialAdapterOptions second;
  second.name = "b";
  second.product_id = 0x0210;
  plug(m, second);
  EXPECT_EQ(m.registry().get(key1, "PortNumber"), registry::Value::string("3"));
  EXPECT_EQ(m.registry().get(key2, "PortNumber"), registry::Value::string("4"));
  EXPECT_EQ(device_list(), (std::vector<std::string>{"COM3", "COM4"}));

  // Plugged again, the adapter finds its number in its key; nobody else took it meanwhile.
  ASSERT_TRUE(m.run("unplug", [&] { m.unplug("a"); }));
  // The third adapter keeps the default product 0x0200 with instance INST2, a key apart from key2,
  // so 3 and 4, held by keys, are passed over and it gets 5.
  machine::SerialAdapterOptions third;
  third.name = "c";
  third.instance = "INST2";
  plug(m, third);  // a new adapter: the lowest number no key holds
  first.instance = "INST1";
  // Plugged back with INST1, the first adapter finds 3 in key1 and keeps it.
  plug(m, first);
  EXPECT_EQ(m.registry().get("HKEY_LOCAL_MACHINE\\Enum\\USB\\VID_0C9E&PID_0200\\INST2", "PortNumber"),
            registry::Value::string("5"));
  EXPECT_EQ(m.registry().get(key1, "PortNumber"), registry::Value::string("3"));
  // The first adapter's node went with the unplug, and its new node comes after the third's.
  EXPECT_EQ(device_list(), (std::vector<std::string>{"COM4", "COM5", "COM3"}));
}

// Without port-host numbering no PortNumber is written, and the driver lists no device.
TEST_F(MachineTest, WithoutThePortHostNumberingAnAdapterWaits) {
  machine::Machine m(options());
  plug(m, {});
  EXPECT_FALSE(m.registry().get("HKEY_LOCAL_MACHINE\\Enum\\USB\\VID_0C9E&PID_0200\\INST1", "PortNumber"));
  EXPECT_TRUE(device_list().empty());
}

TEST_F(MachineTest, ShuttingDownWithAnOpenPortLeavesNoLeak) {
  machine::Machine m(options());
  // Record mode collects violations, and after shut_down each one is reported as a test failure.
  m.kernel().verifier().set_mode(kernel::Verifier::Mode::Record);
  machine::SerialAdapterOptions adapter;
  adapter.port_number = "7";
  plug(m, adapter);
  ASSERT_TRUE(m.run("open", [&] {
    const vcomm::SerialStack::OpenResult opened = m.port_host().open("COM7");
    ASSERT_NE(opened.port, nullptr);
    _DCB dcb{};
    dcb.BaudRate = 9600;
    // The call sets only the baud rate, because the mask fBaudRate is passed, and returns 1.
    EXPECT_EQ(opened.port->call(&_PortFunctions::pPortSetCommState, &dcb, fBaudRate), 1);
  }));
  // The port is still open when shut_down runs; this is the case checked for leaks.
  EXPECT_TRUE(m.serial_stack().is_open("COM7"));
  m.shut_down();
  for (const kernel::Violation& v : m.kernel().verifier().violations()) ADD_FAILURE() << v.text;
}

}  // namespace
