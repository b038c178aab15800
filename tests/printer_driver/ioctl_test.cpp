// The I/O-control interface of a printer device: buffer rules, descriptors, interfaces, pipes,
// printer-class requests and the bridge's registers, sequencer and EEPROM.
#include "tests/printer_driver/driver_fixture.h"

namespace krlptr_test {
namespace {

using Ioctl = PrinterDriverTest;
using V = std::vector<std::uint8_t>;

// One refused request: `what` names the row in failure messages, `code` is the control code,
// `input` holds the bytes sent, `output` is the room in bytes offered for the answer, and `status`
// is the status the request must end with.
struct Case {
  const char* what;
  ULONG code;
  V input;
  // Only a length, handed straight to the ioctl helper, so 0 means no output buffer at all.
  ULONG output;
  NTSTATUS status;
};

// Handlers never read input bytes that were not sent, and length queries never write four bytes
// into a smaller output.
TEST_F(Ioctl, ShortInputsAndOutputsAreRefusedBeforeAnythingIsRead) {
  plug();
  // Input faults end with STATUS_INVALID_PARAMETER and output faults with the driver's
  // bad-buffer-length status; pipe index 3 and interface 3 get different statuses, a bad index
  // against a missing interface.
  const Case cases[] = {
      {"set interface, no input", kSetCurrentInterface, {}, 0, STATUS_INVALID_PARAMETER},
      {"get register, no input", kGet1284Register, {}, 8, STATUS_INVALID_PARAMETER},
      {"read register, no input", kRead1284Register, {}, 9, STATUS_INVALID_PARAMETER},
      {"write register, one byte", kWrite1284Register, {5}, 0, STATUS_INVALID_PARAMETER},
      {"string descriptor, no input", kGetStringDescriptor, {}, 16, STATUS_INVALID_PARAMETER},
      {"reset pipe, no input", kResetPipe, {}, 0, STATUS_INVALID_PARAMETER},
      {"abort pipe, no input", kAbortPipe, {}, 0, STATUS_INVALID_PARAMETER},
      {"cancel pipe, no input", kCancelPipe, {}, 0, STATUS_INVALID_PARAMETER},
      {"reset pipe 3", kResetPipe, {3}, 0, krlptr::TNQUSB_STATUS_BAD_PIPE_INDEX},
      {"abort pipe 3", kAbortPipe, {3}, 0, krlptr::TNQUSB_STATUS_BAD_PIPE_INDEX},
      {"cancel pipe 3", kCancelPipe, {3}, 0, krlptr::TNQUSB_STATUS_BAD_PIPE_INDEX},
      {"set register, four bytes", kSet1284Register, {1, 2, 3, 4}, 0, STATUS_INVALID_PARAMETER},
      {"set register, none", kSet1284Register, {}, 0, STATUS_INVALID_PARAMETER},
      {"sequencer load, two bytes", kSeqLoad, {1, 2}, 0, STATUS_INVALID_PARAMETER},
      {"EEPROM load, two bytes", kLoadEEPROM, {1, 2}, 0, STATUS_INVALID_PARAMETER},
      {"sequencer status, no buffer", kGetSeqStatus, {}, 0, STATUS_INVALID_PARAMETER},
      {"sequencer status, no output", kGetSeqStatus, {1}, 0, krlptr::TNQUSB_STATUS_BAD_BUFFER_LENGTH},
      {"descriptor query, 3-byte output", kGetInternalDeviceDescriptor, {}, 3, krlptr::TNQUSB_STATUS_BAD_BUFFER_LENGTH},
      {"configuration query, 3-byte output", kGetInternalConfigurationDescriptor, {}, 3,
       krlptr::TNQUSB_STATUS_BAD_BUFFER_LENGTH},
      {"interface query, 3-byte output", kGetInterfaceInformation, {}, 3, krlptr::TNQUSB_STATUS_BAD_BUFFER_LENGTH},
      {"port status, no output", kGetPortStatus, {}, 0, krlptr::TNQUSB_STATUS_BAD_BUFFER_LENGTH},
      {"read register, 8-byte output", kRead1284Register, {0}, 8, krlptr::TNQUSB_STATUS_BAD_BUFFER_LENGTH},
      {"device descriptor, 17 bytes", kGetDeviceDescriptor, {}, 17, krlptr::TNQUSB_STATUS_BAD_BUFFER_LENGTH},
      {"current interface, no output", kGetCurrentInterface, {}, 0, krlptr::TNQUSB_STATUS_BAD_BUFFER_LENGTH},
      {"device type, no output", kGetDeviceType, {}, 0, krlptr::TNQUSB_STATUS_BAD_BUFFER_LENGTH},
      {"set interface 3", kSetCurrentInterface, {3}, 0, krlptr::TNQUSB_STATUS_NO_INTERFACE},
      {"unknown code", ioctl_code(0x007), {}, 16, STATUS_INVALID_PARAMETER},
      {"IEEE 1284 set mode, no input", ioctl_code(0x00D), {}, 0, STATUS_INVALID_PARAMETER},
      {"IEEE 1284 set channel, no input", ioctl_code(0x013), {}, 0, STATUS_INVALID_PARAMETER},
      {"bridge command, no input", ioctl_code(0x014), {}, 0, STATUS_INVALID_PARAMETER},
  };
  // Counted after plug(), so any request the bridge saw during the loop would raise the count
  // checked below.
  const std::size_t requests = bridge(0).requests().size();
  for (const Case& c : cases) {
    const auto result = ioctl("KRLLPT1", c.code, c.input, c.output);
    EXPECT_EQ(result.status, c.status) << c.what;
    // A refusal reports zero bytes even where output room was offered, as with the unknown code
    // and its 16 bytes.
    EXPECT_EQ(result.information, 0u) << c.what;
  }
  // Equal counts show that every row was rejected before any control transfer went out.
  EXPECT_EQ(bridge(0).requests().size(), requests);
  // The control device's list query has the same rule.
  EXPECT_EQ(ioctl("KRLLPT", kGetDeviceInstances, {}, 2).status, krlptr::TNQUSB_STATUS_BAD_BUFFER_LENGTH);
}

TEST_F(Ioctl, RegisterWritesReachTheBridgeAsVendorRequestFour) {
  plug();
  // The second input byte picks the register, and register 1 is refused as read-only before
  // anything is sent.
  EXPECT_EQ(ioctl("KRLLPT1", kWrite1284Register, {0x12, 1}, 0).status, krlptr::TNQUSB_STATUS_STATUS_REGISTER_READ_ONLY);
  EXPECT_TRUE(bridge(0).requests().empty());
  // Value 0x12 for register 2 becomes wValue 0x0212, with the register in the high byte and the
  // value in the low byte.
  EXPECT_EQ(ioctl("KRLLPT1", kWrite1284Register, {0x12, 2}, 0).status, STATUS_SUCCESS);
  // With a single byte the register is 0, giving wValue 0x0034.
  EXPECT_EQ(ioctl("KRLLPT1", kSet1284Register, {0x34}, 0).status, STATUS_SUCCESS);
  EXPECT_EQ(ioctl("KRLLPT1", kSet1284Register, {0x56, 6}, 0).status, STATUS_SUCCESS);
  // A third byte goes into the high byte of wIndex, so {0x78, 7, 0x09} gives wValue 0x0778 and
  // wIndex 0x0900.
  EXPECT_EQ(ioctl("KRLLPT1", kSet1284Register, {0x78, 7, 0x09}, 0).status, STATUS_SUCCESS);
  const auto sent = bridge(0).requests();
  ASSERT_EQ(sent.size(), 4u);
  const std::pair<USHORT, USHORT> expected[] = {{0x0212, 0}, {0x0034, 0}, {0x0656, 0}, {0x0778, 0x0900}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(sent[i].bRequest, 4);
    // 0x40 is a host-to-device vendor request to the device; none of these has a data stage, so
    // wLength stays 0.
    EXPECT_EQ(sent[i].bmRequestType, 0x40);
    EXPECT_EQ(sent[i].wValue, expected[i].first);
    EXPECT_EQ(sent[i].wIndex, expected[i].second);
    EXPECT_EQ(sent[i].wLength, 0);
  }
}

TEST_F(Ioctl, TheRegisterRecordCarriesOnlyBytesThatArrived) {
  plug();
  // The input byte is echoed at offset 0 of the record and sent in the high byte of wValue (0x05
  // becomes 0x0500); seven bytes are asked for.
  auto full = ioctl("KRLLPT1", kRead1284Register, {0x05}, 20);
  ASSERT_EQ(full.status, STATUS_SUCCESS);
  // Read-out: status 78, control CC, ECR 15, bridge control 03, data 41, EPP 5A, register 8 08.
  EXPECT_EQ(full.output, (V{0x05, 0x41, 0x78, 0xCC, 0x5A, 0x5A, 0, 0x15, 0x03, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(bridge(0).requests().back().wValue, 0x0500);
  EXPECT_EQ(bridge(0).requests().back().wLength, 7);
  // An output of 19 bytes is too small for the 20-byte record, so the 9-byte form comes back; an
  // 8-byte output is refused outright.
  auto nine = ioctl("KRLLPT1", kRead1284Register, {0}, 19);
  EXPECT_EQ(nine.information, 9u);
  // Six bytes arrived: the 20-byte record has no register 8.
  bridge(0).control_answers[3] = {0x78, 0xCC, 0x15, 0x03, 0x41, 0x5A};
  auto six = ioctl("KRLLPT1", kRead1284Register, {0}, 20);
  ASSERT_EQ(six.information, 20u);
  EXPECT_EQ(six.output[9], 0);
  // Fewer than six: success with nothing.
  bridge(0).control_answers[3] = {0x78, 0xCC, 0x15, 0x03, 0x41};
  // Five bytes are too few even for the short record, so nothing is copied and information is 0
  // while the status stays success.
  auto five = ioctl("KRLLPT1", kRead1284Register, {0}, 20);
  EXPECT_EQ(five.status, STATUS_SUCCESS);
  EXPECT_EQ(five.information, 0u);
}

TEST_F(Ioctl, GetRegisterCopiesWhatArrivedUpToTheOutput) {
  plug();
  // Input byte 2 becomes wValue 0x0200. Eight bytes are asked for, the fake sends seven, and those
  // are copied raw, without the record layout.
  auto all = ioctl("KRLLPT1", kGet1284Register, {2}, 16);
  EXPECT_EQ(all.information, 7u);
  EXPECT_EQ(all.output, (V{0x78, 0xCC, 0x15, 0x03, 0x41, 0x5A, 0x08}));
  EXPECT_EQ(bridge(0).requests().back().wLength, 8);
  EXPECT_EQ(bridge(0).requests().back().wValue, 0x0200);
  // A 3-byte output takes the first three bytes that arrived rather than failing.
  EXPECT_EQ(ioctl("KRLLPT1", kGet1284Register, {2}, 3).output, (V{0x78, 0xCC, 0x15}));
  // With no output the call reports the arrived length, 7, and copies nothing.
  auto query = ioctl("KRLLPT1", kGet1284Register, {2}, 0);
  EXPECT_EQ(query.information, 7u);
  EXPECT_TRUE(query.output.empty());
}

TEST_F(Ioctl, SequencerAndEepromRequestsCarryTheirData) {
  plug();
  // The first input byte goes to wValue and the second to wIndex; the remaining three form the
  // data stage, so wLength is 3.
  EXPECT_EQ(ioctl("KRLLPT1", kSeqLoad, {0x11, 0x22, 1, 2, 3}, 0).status, STATUS_SUCCESS);
  // The first two bytes form a little-endian address (0x34 then 0x12 gives wValue 0x1234), and the
  // one byte after them is the data.
  EXPECT_EQ(ioctl("KRLLPT1", kLoadEEPROM, {0x34, 0x12, 9}, 0).status, STATUS_SUCCESS);
  EXPECT_EQ(ioctl("KRLLPT1", kSeqAbort, {}, 0).status, STATUS_SUCCESS);
  // Unlike the refused row with no output, 2 bytes of room are enough here; the status bytes come
  // back through a device-to-host vendor request (0xC0).
  auto status = ioctl("KRLLPT1", kGetSeqStatus, {}, 2);
  EXPECT_EQ(status.output, (V{0x01, 0x02}));
  const auto sent = bridge(0).requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].bRequest, 6);
  EXPECT_EQ(sent[0].wValue, 0x11);
  EXPECT_EQ(sent[0].wIndex, 0x22);
  EXPECT_EQ(sent[0].wLength, 3);
  EXPECT_EQ(sent[1].bRequest, 8);
  EXPECT_EQ(sent[1].wValue, 0x1234);
  EXPECT_EQ(sent[1].wLength, 1);
  EXPECT_EQ(sent[2].bRequest, 7);
  EXPECT_EQ(sent[3].bRequest, 5);
  EXPECT_EQ(sent[3].bmRequestType, 0xC0);
  EXPECT_EQ(sent[3].wLength, 2);
  // control_out holds the data stages the fake received, so both payloads must appear in it.
  const auto& data = bridge(0).control_out;
  EXPECT_NE(std::find(data.begin(), data.end(), V{1, 2, 3}), data.end());
  EXPECT_NE(std::find(data.begin(), data.end(), V{9}), data.end());
}

TEST_F(Ioctl, PortStatusAndSoftReset) {
  plug();
  // 0xA1 with request 1 is the USB printer-class GET_PORT_STATUS sent to the interface; the one
  // byte that comes back is the port status.
  auto status = ioctl("KRLLPT1", kGetPortStatus, {}, 1);
  EXPECT_EQ(status.status, STATUS_SUCCESS);
  EXPECT_EQ(status.output, V{0x18});
  // Printer-class SOFT_RESET is request 2 and carries no data.
  EXPECT_EQ(ioctl("KRLLPT1", kSoftReset, {}, 0).status, STATUS_SUCCESS);
  const auto sent = bridge(0).requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].bmRequestType, 0xA1);
  EXPECT_EQ(sent[0].bRequest, 1);
  EXPECT_EQ(sent[1].bRequest, 2);
  EXPECT_EQ(sent[1].wLength, 0);
  // A stalled request: its status, nothing copied.
  bridge(0).fail[0] = {usb::Handshake::Stall};
  auto stalled = ioctl("KRLLPT1", kGetPortStatus, {}, 1);
  EXPECT_FALSE(NT_SUCCESS(stalled.status));
  EXPECT_EQ(stalled.information, 0u);
}

// Descriptor lengths come from the device: a bLength larger than what arrived, or than the
// caller's room, must not be copied.
TEST_F(Ioctl, DescriptorCopiesNeverExceedWhatArrivedOrTheOutput) {
  plug();
  // With 64 bytes offered, the copy stops at the 18 bytes the device sent.
  auto device = ioctl("KRLLPT1", kGetDeviceDescriptor, {}, 64);
  EXPECT_EQ(device.output, bridge_device_descriptor());
  // A 9-byte output takes only the head of the 78-byte configuration.
  auto config = ioctl("KRLLPT1", kGetConfigurationDescriptor, {}, 9);
  const V whole = bridge_configuration_descriptor();
  EXPECT_EQ(config.output, V(whole.begin(), whole.begin() + 9));
  // Index 2 goes out as a GET_DESCRIPTOR with wValue 0x0302: string type 3 in the high byte, the
  // index in the low byte. Ten bytes arrive.
  auto string = ioctl("KRLLPT1", kGetStringDescriptor, {2}, 64);
  EXPECT_EQ(string.information, 10u);
  EXPECT_EQ(bridge(0).setups.back().wValue, 0x0302);
  EXPECT_EQ(ioctl("KRLLPT1", kGetStringDescriptor, {2}, 4).information, 4u);

  // Editing byte 0 of the stored device descriptor inflates its bLength without adding any bytes.
  bridge(0).descriptors[0x0100][0] = 0xFF;        // claims 255 bytes, 18 arrive
  bridge(0).descriptors[0x0302] = {40, 3, 'B', 0};  // claims 40 bytes, 4 arrive
  // The copy is bounded by what arrived (18) and by the output (64), never by bLength.
  EXPECT_EQ(ioctl("KRLLPT1", kGetDeviceDescriptor, {}, 64).information, 18u);
  EXPECT_EQ(ioctl("KRLLPT1", kGetStringDescriptor, {2}, 64).information, 4u);
}

TEST_F(Ioctl, CachedDescriptorsAndTheInterfaceRecord) {
  plug();
  // With no input the call is a size query, and the 4-byte output receives the length, 78, in
  // little-endian order.
  auto query = ioctl("KRLLPT1", kGetInternalConfigurationDescriptor, {}, 4);
  EXPECT_EQ(read_le32(query.output), 78u);
  // Any input byte asks for the data itself, so the output must then hold all 78 bytes; 77 is
  // refused.
  auto config = ioctl("KRLLPT1", kGetInternalConfigurationDescriptor, {0}, 78);
  EXPECT_EQ(config.output, bridge_configuration_descriptor());
  EXPECT_EQ(ioctl("KRLLPT1", kGetInternalConfigurationDescriptor, {0}, 77).status,
            krlptr::TNQUSB_STATUS_BAD_BUFFER_LENGTH);
  EXPECT_EQ(read_le32(ioctl("KRLLPT1", kGetInternalDeviceDescriptor, {}, 4).output), 18u);
  EXPECT_EQ(ioctl("KRLLPT1", kGetInternalDeviceDescriptor, {0}, 18).output, bridge_device_descriptor());

  // The same two steps apply here: the size query gives the length of an interface record with
  // room for three pipe entries.
  const ULONG size = read_le32(ioctl("KRLLPT1", kGetInterfaceInformation, {}, 4).output);
  EXPECT_EQ(size, USBD_INTERFACE_INFORMATION_SIZE(3));
  auto record = ioctl("KRLLPT1", kGetInterfaceInformation, {0}, size);
  ASSERT_EQ(record.information, size);
  const auto* info = reinterpret_cast<const USBD_INTERFACE_INFORMATION*>(record.output.data());
  // The record shows the selection plug() leaves in place: alternate setting 2 with three pipes.
  EXPECT_EQ(info->AlternateSetting, 2);
  EXPECT_EQ(info->NumberOfPipes, 3u);
  EXPECT_EQ(ioctl("KRLLPT1", kGetDeviceType, {}, 1).output, V{1});
}

TEST_F(Ioctl, SettingTheCurrentInterfaceAgainSendsNothing) {
  plug();
  // Counted first, to show that selecting the setting already in use sends no setup packet.
  const std::size_t setups = bridge(0).setups.size();
  EXPECT_EQ(ioctl("KRLLPT1", kSetCurrentInterface, {2}, 0).status, STATUS_SUCCESS);
  EXPECT_EQ(bridge(0).setups.size(), setups);
  // Setting 1 has fewer pipes, so the third slot is cleared to no pipe info and the no-pipe index.
  EXPECT_EQ(ioctl("KRLLPT1", kSetCurrentInterface, {1}, 0).status, STATUS_SUCCESS);
  EXPECT_EQ(ioctl("KRLLPT1", kGetCurrentInterface, {}, 1).output, V{1});
  EXPECT_EQ(ext(0)->PipeList[2].PipeInfo, nullptr);
  EXPECT_EQ(ext(0)->PipeList[2].PipeIndex, krlptr::TNQUSB_NO_PIPE);
  // A pipe the setting lacks has no handle to reset or abort.
  EXPECT_EQ(ioctl("KRLLPT1", kResetPipe, {2}, 0).status, krlptr::TNQUSB_STATUS_NO_INTERFACE);
  // Resetting pipe 1 sends a reset for its endpoint 0x82; aborting pipe 0 sends none, so resets
  // lists only 0x82.
  EXPECT_EQ(ioctl("KRLLPT1", kResetPipe, {1}, 0).status, STATUS_SUCCESS);
  EXPECT_EQ(ioctl("KRLLPT1", kAbortPipe, {0}, 0).status, STATUS_SUCCESS);
  EXPECT_EQ(bridge(0).resets, (V{0x82}));
}

TEST_F(Ioctl, AStoppedDeviceTakesOnlyCancelAndAbort) {
  plug();
  // After the stop the device is in the stopped state, where it refuses most codes.
  EXPECT_EQ(pnp(0, IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(ext(0)->DeviceState, krlptr::TNQUSB_STOPPED);
  // The stop deleted the DOS name: reach the device by its kernel name.
  kernel::IoResult cancel, version, abort;
  on_thread([&] {
    cancel = k_.device_io_control("\\Device\\KRLLPT1", kCancelPipe, V{0}, 0);
    abort = k_.device_io_control("\\Device\\KRLLPT1", kAbortPipe, V{0}, 0);
    version = k_.device_io_control("\\Device\\KRLLPT1", kGetPortStatus, {}, 1);
  });
  EXPECT_EQ(cancel.status, STATUS_SUCCESS);
  // The port-status request is refused with the stopped status instead of reaching the bridge.
  EXPECT_EQ(version.status, krlptr::TNQUSB_STATUS_DEVICE_STOPPED);
  // Abort is let through, but the deconfigured device has no pipe left to abort.
  EXPECT_EQ(abort.status, krlptr::TNQUSB_STATUS_DEVICE_STOPPED);
}

}  // namespace
}  // namespace krlptr_test
