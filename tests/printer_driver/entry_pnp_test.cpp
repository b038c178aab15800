// Driver entry, the control device, printer devices with their names and DOS names, the device
// list, start, stop and removal.
#include "tests/printer_driver/driver_fixture.h"

namespace krlptr_test {
namespace {

using Entry = PrinterDriverTest;

// Reads a device list: a count in the first 4 bytes, then from offset 8 one record of `record`
// bytes per device, holding its index, the length of its name including the terminating zero, and
// the name at offset 8.
std::vector<std::string> listed_names(const kernel::IoResult& result, std::size_t record) {
  std::vector<std::string> names;
  const std::uint32_t count = read_le32(result.output, 0);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = 8 + i * record;
    EXPECT_EQ(read_le32(result.output, at), i);
    names.emplace_back(reinterpret_cast<const char*>(result.output.data() + at + 8));
    EXPECT_EQ(read_le32(result.output, at + 4), names.back().size() + 1);
  }
  return names;
}

TEST_F(Entry, LoadsWithTheControlDeviceAndItsDosName) {
  EXPECT_EQ(k_.symbolic_link_target("\\DosDevices\\KRLLPT"), std::optional<std::string>("\\Device\\KRLLPT"));
  // No printer yet: the advanced list is just its header.
  const auto query = ioctl("KRLLPT", kGetAdvDeviceInstances, {}, 4);
  EXPECT_EQ(query.status, STATUS_SUCCESS);
  EXPECT_EQ(query.information, 4u);
  EXPECT_EQ(read_le32(query.output), 8u);
  // The control device serves nothing but the list and the version.
  EXPECT_EQ(ioctl("KRLLPT", ioctl_code(0x001), {}, 64).status, STATUS_INVALID_PARAMETER);
  // The version is nine characters with no terminating zero, so nine bytes suffice and eight are
  // refused.
  const auto version = ioctl("KRLLPT", ioctl_code(0x503), {}, 9);
  EXPECT_EQ(version.status, STATUS_SUCCESS);
  EXPECT_EQ(std::string(version.output.begin(), version.output.end()), "2.00.2312");
  EXPECT_EQ(ioctl("KRLLPT", ioctl_code(0x503), {}, 8).status, krlptr::TNQUSB_STATUS_BAD_BUFFER_LENGTH);
}

TEST_F(Entry, PrinterDevicesTakeTheLowestFreeNumberAndAreListedInOrderOfArrival) {
  plug();
  plug();
  plug();
  EXPECT_TRUE(k_.symbolic_link_target("\\DosDevices\\KRLLPT3").has_value());
  // Unplugging the first bridge frees KRLLPT1.
  unplug(0);
  EXPECT_FALSE(k_.symbolic_link_target("\\DosDevices\\KRLLPT1").has_value());
  plug();
  // The fourth bridge, index 3, takes the lowest free number, 1, yet is listed last.
  EXPECT_EQ(krlptr::TNQUSB_Extension(fdo(3))->DeviceName, std::string("KRLLPT1"));
  const auto list = ioctl("KRLLPT", kGetDeviceInstances, {0, 0, 0, 0}, 8 + 3 * 72);
  ASSERT_EQ(list.status, STATUS_SUCCESS);
  EXPECT_EQ(list.information, 8u + 3 * 72);
  // The second header field holds the list's total size: 8 plus 72 per printer, 224 for three.
  EXPECT_EQ(read_le32(list.output, 4), 8u + 3 * 72);
  EXPECT_EQ(listed_names(list, 72), (std::vector<std::string>{"KRLLPT2", "KRLLPT3", "KRLLPT1"}));
  // One byte short of the list: refused, nothing copied.
  const auto short_list = ioctl("KRLLPT", kGetDeviceInstances, {0, 0, 0, 0}, 8 + 3 * 72 - 1);
  EXPECT_EQ(short_list.status, krlptr::TNQUSB_STATUS_BAD_BUFFER_LENGTH);
  EXPECT_EQ(short_list.information, 0u);
}

TEST_F(Entry, StartSelectsAlternateSettingTwoWithItsThreePipes) {
  plug();
  const auto* e = ext(0);
  EXPECT_EQ(e->DeviceState, krlptr::TNQUSB_WORKING);
  ASSERT_NE(e->InterfaceInformation, nullptr);
  EXPECT_EQ(e->InterfaceInformation->AlternateSetting, 2);
  ASSERT_NE(e->DeviceDescriptor, nullptr);
  // 0x0300 is the product ID in the fake bridge's device descriptor.
  EXPECT_EQ(e->DeviceDescriptor->idProduct, 0x0300);
  EXPECT_EQ(e->ConfigurationDescriptorLength, 78u);
  EXPECT_EQ(e->PipeList[0].PipeInfo->EndpointAddress, 0x01);
  EXPECT_EQ(e->PipeList[1].PipeInfo->EndpointAddress, 0x82);
  EXPECT_EQ(e->PipeList[2].PipeInfo->EndpointAddress, 0x83);
  // Alternate setting 2 has bulk pipes 0x01 and 0x82 and the interrupt pipe 0x83, whose transfer
  // size matches its 4-byte reports.
  EXPECT_EQ(e->PipeList[0].PipeInfo->MaximumTransferSize, 65536u);
  EXPECT_EQ(e->PipeList[2].PipeInfo->MaximumTransferSize, 4u);
  EXPECT_EQ(e->SymbolicLinkLive, 1);
}

}  // namespace
}  // namespace krlptr_test
