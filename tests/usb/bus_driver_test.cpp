/*
 * Drives the bus driver through the URBs a function driver sends to its PDO, with a bench device
 * on the other side that records setup packets, data, resets and detaches. Each test runs inside
 * run. There, select(0) opens the interface and returns its record, and pipe_of picks pipe handles
 * out of that record. call sends a URB and waits for it, while start and wait split those two
 * steps so a request can be left pending or cancelled. The device's fail entries, answers and
 * queued data decide how transfers end. The tests check both the IRP status and the USBD status
 * the driver writes into each URB.
 */
#include "tests/usb/bus_bench.h"

namespace {

using usb_test::bulk;
using usb_test::make_urb;
using usb_test::pipe_request;
using usb_test::Request;

class BusDriverTest : public ::testing::Test, protected usb_test::BusBench {
 protected:
  BusDriverTest() : BusBench(7) {}
};

TEST_F(BusDriverTest, SelectsConfigurationsAndInterfacesOverTheBus) {
  // The PDO exists as soon as the bench is built: it is the first bus device, at address 1.
  ASSERT_NE(pdo, nullptr);
  EXPECT_EQ(k.device_name(pdo), "\\Device\\USBPDO-0");
  EXPECT_EQ(bus.address(device), 1);
  run([&] {
    const sim::VTime started = s.now();
    auto record = select(0);
    EXPECT_EQ(select_status, STATUS_SUCCESS);
    EXPECT_GE(s.now() - started, sim::milliseconds(2));  // two control transfers on frame boundaries
    EXPECT_NE(configuration, nullptr);
    // The record returned by select begins with the interface information that the bus driver
    // fills in.
    auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(record.data());
    // Length covers the header plus three pipe entries.
    EXPECT_EQ(info->Length, USBD_INTERFACE_INFORMATION_SIZE(3));
    EXPECT_EQ(info->Class, 0xFF);
    EXPECT_NE(info->InterfaceHandle, nullptr);
    ASSERT_EQ(info->NumberOfPipes, 3u);
    PUSBD_PIPE_INFORMATION pipes = info->Pipes;
    // Bit 7 of an endpoint address marks IN, so 0x81 and 0x83 read while 0x02 writes.
    const UCHAR addresses[] = {0x81, 0x02, 0x83};
    const USBD_PIPE_TYPE types[] = {UsbdPipeTypeBulk, UsbdPipeTypeBulk, UsbdPipeTypeInterrupt};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(pipes[i].EndpointAddress, addresses[i]);
      EXPECT_EQ(pipes[i].PipeType, types[i]);
      EXPECT_EQ(pipes[i].MaximumTransferSize, USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE);
      EXPECT_NE(pipes[i].PipeHandle, nullptr);
    }
    EXPECT_EQ(pipes[2].Interval, 10);
    EXPECT_EQ(pipes[2].MaximumPacketSize, 8);
    // Exactly two control transfers reached the device, matching the two frames timed above.
    ASSERT_EQ(device.setups.size(), 2u);
    EXPECT_EQ(device.setups[1].bRequest, 9);  // SET_CONFIGURATION 1
    EXPECT_EQ(device.setups[1].wValue, 1);

    // Another alternate setting: SET_INTERFACE follows, and the old pipes are gone.
    auto alternate = select(1);
    EXPECT_EQ(select_status, STATUS_SUCCESS);
    EXPECT_EQ(reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(alternate.data())->NumberOfPipes, 2u);
    // bRequest 11 is SET_INTERFACE, with the alternate setting carried in wValue.
    EXPECT_EQ(device.setups.back().bRequest, 11);
    EXPECT_EQ(device.setups.back().wValue, 1);
    std::uint8_t byte = 0;
    // A handle from the first selection no longer names a pipe.
    URB stale = bulk(pipe_of(record, 1), &byte, 1);
    EXPECT_EQ(call(&stale), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(stale.UrbHeader.Status, USBD_STATUS_INVALID_PIPE_HANDLE);

    // No configuration: SET_CONFIGURATION 0 and no pipes.
    URB none = make_urb(URB_FUNCTION_SELECT_CONFIGURATION, sizeof(_URB_SELECT_CONFIGURATION));
    EXPECT_EQ(call(&none), STATUS_SUCCESS);
    EXPECT_EQ(device.setups.back().bRequest, 9);
    EXPECT_EQ(device.setups.back().wValue, 0);
    URB gone = bulk(pipe_of(alternate, 0), &byte, 1);
    EXPECT_EQ(call(&gone), STATUS_INVALID_PARAMETER);

    // A device that refuses the configuration fails the selection with its stall.
    std::vector<std::uint8_t> c = usb_test::configuration_descriptor();
    auto* cd = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(c.data());
    // The -1 arguments match any class, subclass and protocol, and the list ends with a null
    // entry.
    USBD_INTERFACE_LIST_ENTRY list[] = {{USBD_ParseConfigurationDescriptorEx(cd, cd, 0, 0, -1, -1, -1), nullptr},
                                        {nullptr, nullptr}};
    PURB refused = USBD_CreateConfigurationRequestEx(cd, list);
    // Endpoint 0's next transfer stalls, so SET_CONFIGURATION fails.
    device.fail[0] = {usb::Handshake::Stall};
    EXPECT_EQ(call(refused), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(refused->UrbHeader.Status, USBD_STATUS_STALL_PID);
    // USBD_CreateConfigurationRequestEx allocated this request, so it is freed back to pool here.
    ExFreePool(refused);
  });
}

TEST_F(BusDriverTest, BulkTransfersMoveDataThroughPipes) {
  run([&] {
    auto record = select(0);
    const std::uint8_t line[] = {1, 2, 3, 4, 5, 6, 7};
    // Seven queued bytes answer a 64-byte read, and TransferBufferLength shrinks to 7.
    device.push_in(0x81, line);
    std::vector<std::uint8_t> in(64);
    URB read = bulk(pipe_of(record, 0), in.data(), 64);
    EXPECT_EQ(call(&read), STATUS_SUCCESS);
    EXPECT_EQ(read.UrbHeader.Status, USBD_STATUS_SUCCESS);
    EXPECT_EQ(read.UrbBulkOrInterruptTransfer.TransferBufferLength, 7u);
    EXPECT_EQ(in[6], 7);

    // Data described by an MDL, as with direct I/O.
    std::vector<std::uint8_t> out = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    MDL mdl{nullptr, out.data(), static_cast<ULONG>(out.size())};
    // With TransferBuffer null, the data comes from the MDL.
    URB write = bulk(pipe_of(record, 1), nullptr, 10);
    write.UrbBulkOrInterruptTransfer.TransferBufferMDL = &mdl;
    EXPECT_EQ(call(&write), STATUS_SUCCESS);
    EXPECT_EQ(write.UrbBulkOrInterruptTransfer.TransferBufferLength, 10u);
    EXPECT_EQ(device.out_data[0x02], out);
  });
}

TEST_F(BusDriverTest, MalformedRequestsFailAtOnce) {
  run([&] {
    auto record = select(0);
    std::uint8_t byte = 0;
    struct Case {
      const char* what;
      URB urb;
      USBD_STATUS usbd;
    };
    // The unknown-pipe case passes the byte's own address as its handle, one the driver never
    // issued.
    Case cases[] = {
        {"unknown function", make_urb(0x7777, sizeof(URB)), USBD_STATUS_INVALID_URB_FUNCTION},
        {"header shorter than the record",
         make_urb(URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER) - 1),
         USBD_STATUS_INVALID_PARAMETER},
        {"unknown pipe handle", bulk(&byte, &byte, 1), USBD_STATUS_INVALID_PIPE_HANDLE},
        {"no buffer", bulk(pipe_of(record, 0), nullptr, 8), USBD_STATUS_INVALID_PARAMETER},
        {"abort of an unknown pipe", pipe_request(URB_FUNCTION_ABORT_PIPE, nullptr), USBD_STATUS_INVALID_PIPE_HANDLE},
        {"select interface without its configuration",
         make_urb(URB_FUNCTION_SELECT_INTERFACE, sizeof(_URB_SELECT_INTERFACE)), USBD_STATUS_INVALID_PARAMETER},
    };
    // Each malformed URB fails in the dispatch call itself: returned already holds the error
    // instead of STATUS_PENDING, and the URB carries the matching USBD status.
    for (Case& c : cases) {
      SCOPED_TRACE(c.what);
      Request r;
      start(r, &c.urb);
      EXPECT_EQ(r.returned, STATUS_INVALID_PARAMETER);  // not pending
      EXPECT_EQ(wait(r), STATUS_INVALID_PARAMETER);
      EXPECT_EQ(c.urb.UrbHeader.Status, c.usbd);
    }
    // None of the cases reached the device.
    EXPECT_EQ(device.packets.size(), 0u);
  });
}

TEST_F(BusDriverTest, VendorAndClassRequestsBuildTheirSetupPackets) {
  run([&] {
    struct Case {
      USHORT function;
      ULONG flags;
      UCHAR reserved_bits;  // RequestTypeReservedBits
      UCHAR request_type;
    };
    // bmRequestType puts direction in bit 7, type in bits 6 and 5 (class 0x20, vendor 0x40) and
    // the recipient in the low bits (device 0, interface 1, endpoint 2, other 3). So 0xC0 is an IN
    // vendor request to the device, and 0xA1 is an IN class request to an interface.
    const Case cases[] = {
        {URB_FUNCTION_VENDOR_DEVICE, USBD_TRANSFER_DIRECTION_IN, 0, 0xC0},
        {URB_FUNCTION_VENDOR_DEVICE, USBD_TRANSFER_DIRECTION_OUT, 0, 0x40},
        {URB_FUNCTION_VENDOR_ENDPOINT, USBD_TRANSFER_DIRECTION_OUT, 0, 0x42},
        {URB_FUNCTION_CLASS_INTERFACE, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, 0, 0xA1},
        {URB_FUNCTION_CLASS_DEVICE, USBD_TRANSFER_DIRECTION_OUT, 0, 0x20},
        // A printer's SOFT_RESET: a class request to the "other" recipient, through the reserved bits.
        {URB_FUNCTION_CLASS_DEVICE, USBD_TRANSFER_DIRECTION_OUT, 0x23, 0x23},
        {URB_FUNCTION_CLASS_INTERFACE, USBD_TRANSFER_DIRECTION_OUT, 0x03, 0x23},
    };
    // Request 2 answers IN transfers with two bytes, so those cases see the 4-byte length cut to
    // 2.
    device.control_answers[2] = {0x30, 0x31};
    for (const Case& c : cases) {
      // The buffer is reset for every case so that each OUT case sends exactly these four bytes.
      std::uint8_t data[4] = {0x0C, 0, 0, 0};
      URB urb = make_urb(c.function, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
      auto& v = urb.UrbControlVendorClassRequest;
      v.TransferFlags = c.flags;
      // The reserved bits are ORed into the type: 0x20 | 0x23 and 0x21 | 0x03 both give 0x23.
      v.RequestTypeReservedBits = c.reserved_bits;
      v.TransferBuffer = data;
      v.TransferBufferLength = sizeof data;
      v.Request = 2;
      v.Value = 0x1234;
      v.Index = 0x0001;
      EXPECT_EQ(call(&urb), STATUS_SUCCESS);
      const USB_SETUP_PACKET& setup = device.setups.back();
      EXPECT_EQ(setup.bmRequestType, c.request_type);
      EXPECT_EQ(setup.bRequest, 2);
      EXPECT_EQ(setup.wValue, 0x1234);
      EXPECT_EQ(setup.wIndex, 1);
      EXPECT_EQ(setup.wLength, 4);
      if (c.request_type & 0x80) {
        EXPECT_EQ(v.TransferBufferLength, 2u);
        EXPECT_EQ(data[1], 0x31);
      } else {
        EXPECT_EQ(device.control_out.back(), (std::vector<std::uint8_t>{0x0C, 0, 0, 0}));
      }
    }
  });
}

TEST_F(BusDriverTest, CancelAbortAndResetPipe) {
  run([&] {
    auto record = select(0);
    std::vector<std::uint8_t> a(64), b(64);

    Request cancelled;
    URB read = bulk(pipe_of(record, 0), a.data(), 64);
    start(cancelled, &read);
    // No data is queued on 0x81, so the read stays pending until it is cancelled.
    EXPECT_EQ(cancelled.returned, STATUS_PENDING);
    s.sleep_for(sim::milliseconds(5));
    EXPECT_TRUE(IoCancelIrp(cancelled.irp));
    EXPECT_EQ(wait(cancelled), STATUS_CANCELLED);
    EXPECT_EQ(read.UrbHeader.Status, USBD_STATUS_CANCELED);

    // The aborted transfer completes before the abort request does.
    Request waiting, abort;
    URB read2 = bulk(pipe_of(record, 0), b.data(), 64);
    URB abort_urb = pipe_request(URB_FUNCTION_ABORT_PIPE, pipe_of(record, 0));
    start(waiting, &read2);
    start(abort, &abort_urb);
    // By the time the abort returns, the aborted read's event is already set, with
    // STATUS_CANCELLED.
    EXPECT_EQ(wait(abort), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateEvent(&waiting.done), 1);
    EXPECT_EQ(waiting.iosb.Status, STATUS_CANCELLED);

    // A stall halts the pipe until it is reset.
    device.fail[0x02] = {usb::Handshake::Stall};
    std::uint8_t byte = 0x55;
    URB w1 = bulk(pipe_of(record, 1), &byte, 1);
    // The first write reaches the stalling device. The second fails at once because the pipe is
    // now halted.
    EXPECT_EQ(call(&w1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(w1.UrbHeader.Status, USBD_STATUS_STALL_PID);
    URB w2 = bulk(pipe_of(record, 1), &byte, 1);
    EXPECT_EQ(call(&w2), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(w2.UrbHeader.Status, USBD_STATUS_ENDPOINT_HALTED);
    // RESET_PIPE clears the halt and resets endpoint 0x02 on the device, after which the write
    // goes through.
    URB reset = pipe_request(URB_FUNCTION_RESET_PIPE, pipe_of(record, 1));
    EXPECT_EQ(call(&reset), STATUS_SUCCESS);
    EXPECT_EQ(device.resets, std::vector<std::uint8_t>{0x02});
    URB w3 = bulk(pipe_of(record, 1), &byte, 1);
    EXPECT_EQ(call(&w3), STATUS_SUCCESS);
    EXPECT_EQ(device.out_data[0x02], std::vector<std::uint8_t>{0x55});
  });
}

TEST_F(BusDriverTest, UnplugFailsRequestsAndRemovalDeletesThePdo) {
  run([&] {
    auto record = select(0);
    std::vector<std::uint8_t> a(64);
    Request pending;
    URB read = bulk(pipe_of(record, 0), a.data(), 64);
    start(pending, &read);
    s.sleep_for(sim::milliseconds(3));
    // Unplugging mid-transfer fails the pending read, detaches the device once and frees its
    // address.
    bus.unplug(device);
    EXPECT_EQ(wait(pending), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(read.UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
    EXPECT_EQ(device.detaches, 1);
    EXPECT_EQ(bus.address(device), 0);

    URB late = bulk(pipe_of(record, 0), a.data(), 64);
    Request r;
    start(r, &late);
    // After the unplug, a new request fails in the dispatch call instead of pending.
    EXPECT_EQ(r.returned, STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(late.UrbHeader.Status, USBD_STATUS_DEVICE_GONE);

    // Removal then deletes the PDO, so neither its name nor the bus's link to it remains.
    EXPECT_EQ(k.pnp().remove(pdo, true), STATUS_SUCCESS);
    EXPECT_EQ(k.find_device("\\Device\\USBPDO-0"), nullptr);
    EXPECT_EQ(bus.pdo(device), nullptr);
  });
}

TEST_F(BusDriverTest, RemovalCompletesPendingRequestsBeforeDeletingThePdo) {
  run([&] {
    auto record = select(0);
    std::vector<std::uint8_t> a(64);
    Request pending;
    URB read = bulk(pipe_of(record, 0), a.data(), 64);
    start(pending, &read);
    // The pending read is completed with STATUS_CANCELLED before the PDO is deleted, so the
    // verifier's busy-deletion check does not trip.
    EXPECT_EQ(k.pnp().remove(pdo, false), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateEvent(&pending.done), 1);
    EXPECT_EQ(pending.iosb.Status, STATUS_CANCELLED);
    EXPECT_FALSE(k.verifier().tripped(kernel::Check::DeviceDeletedBusy));
    EXPECT_EQ(bus.pdo(device), nullptr);
    EXPECT_EQ(bus.address(device), 1);  // still on its port
  });
}

TEST_F(BusDriverTest, FreeingAPendingRequestTripsTheVerifier) {
  k.verifier().set_mode(kernel::Verifier::Mode::Record);
  run([&] {
    auto record = select(0);
    auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(URB), POOL_TAG("Test")));
    std::vector<std::uint8_t> a(64);
    *urb = bulk(pipe_of(record, 0), a.data(), 64);
    Request pending;
    start(pending, urb);
    // Freeing the URB while its IRP is still pending trips FreeWhileInUse. The IRP is then
    // cancelled so that the test ends with nothing outstanding.
    ExFreePool(urb);
    EXPECT_TRUE(k.verifier().tripped(kernel::Check::FreeWhileInUse));
    IoCancelIrp(pending.irp);
    EXPECT_EQ(wait(pending), STATUS_CANCELLED);
  });
}

TEST_F(BusDriverTest, PnpAndPowerRequests) {
  run([&] {
    for (UCHAR minor : {IRP_MN_START_DEVICE, IRP_MN_QUERY_STOP_DEVICE, IRP_MN_CANCEL_STOP_DEVICE, IRP_MN_STOP_DEVICE,
                        IRP_MN_QUERY_REMOVE_DEVICE, IRP_MN_CANCEL_REMOVE_DEVICE, IRP_MN_SURPRISE_REMOVAL}) {
      EXPECT_EQ(k.pnp().send(pdo, minor), STATUS_SUCCESS) << static_cast<int>(minor);
    }
    // Capabilities is the one minor function here that the PDO does not handle.
    EXPECT_EQ(k.pnp().send(pdo, IRP_MN_QUERY_CAPABILITIES), STATUS_NOT_SUPPORTED);
    POWER_STATE d3;
    d3.DeviceState = PowerDeviceD3;
    EXPECT_EQ(k.pnp().send_power(pdo, IRP_MN_SET_POWER, DevicePowerState, d3), STATUS_SUCCESS);
  });
}

// Completion routine for the wait-wake IRP; it copies the IRP's final status into the NTSTATUS
// passed as context.
void wait_wake_done(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK status) {
  *static_cast<NTSTATUS*>(context) = status->Status;
}

TEST_F(BusDriverTest, AWaitWakeIsHeldOnlyWhenTheConfigurationOffersRemoteWakeup) {
  // result is reset to STATUS_PENDING so a check can tell whether the completion routine has run
  // yet.
  auto wait_wake = [&](NTSTATUS& result) {
    result = STATUS_PENDING;
    PIRP irp = nullptr;
    POWER_STATE s1{};
    s1.SystemState = PowerSystemSleeping1;
    EXPECT_EQ(PoRequestPowerIrp(pdo, IRP_MN_WAIT_WAKE, s1, &wait_wake_done, &result, &irp), STATUS_PENDING);
    return irp;
  };
  run([&] {
    NTSTATUS unconfigured = STATUS_PENDING;
    // With no configuration selected, the request completes at once with STATUS_NOT_SUPPORTED.
    wait_wake(unconfigured);
    EXPECT_EQ(unconfigured, STATUS_NOT_SUPPORTED);
    select(0);  // bmAttributes 0x80: no remote wake-up
    NTSTATUS without = STATUS_PENDING;
    wait_wake(without);
    EXPECT_EQ(without, STATUS_NOT_SUPPORTED);

    std::vector<std::uint8_t> config = usb_test::configuration_descriptor();
    // Byte 7 of a configuration descriptor is bmAttributes, and 0xA0 adds the remote wake-up bit
    // 0x20 to 0x80.
    config[7] = 0xA0;
    // The key 0x0200 is descriptor type 2, index 0, in the way GET_DESCRIPTOR's wValue packs them.
    device.descriptors[0x0200] = config;
    // Selecting again makes the driver see the new attributes.
    select(0);
    NTSTATUS held = STATUS_PENDING;
    PIRP irp = wait_wake(held);
    s.sleep_for(sim::milliseconds(5));
    EXPECT_EQ(held, STATUS_PENDING);
    NTSTATUS second = STATUS_PENDING;
    // A second wait-wake while one is held is refused at once.
    wait_wake(second);
    EXPECT_EQ(second, static_cast<NTSTATUS>(0x80000011));  // busy: one at a time
    // Cancelling completes the held IRP through its completion routine.
    IoCancelIrp(irp);
    EXPECT_EQ(held, STATUS_CANCELLED);
    // Removal ends one still held.
    NTSTATUS at_removal = STATUS_PENDING;
    wait_wake(at_removal);
    // Removing the PDO completes the request still held with STATUS_NO_SUCH_DEVICE.
    k.pnp().remove(pdo, true);
    EXPECT_EQ(at_removal, STATUS_NO_SUCH_DEVICE);
  });
}

}  // namespace
