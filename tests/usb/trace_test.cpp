/*
 * Checks two observers of the simulated host controller: a summary printer that turns each
 * completed transfer into one text line, and a pcap writer that records submissions and
 * completions. Each test attaches an observer to the fixture's controller, which has one connected
 * fake device, and drives traffic through submit and run_until. The pcap test parses the written
 * bytes field by field with little-endian helpers. The last test writes a file and has the
 * external tshark binary decode it, so it needs that tool on the PATH.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/usb/host_controller.h"
#include "platform/usb/pcap_writer.h"
#include "platform/usb/transfer_summary.h"
#include "tests/usb/descriptors.h"
#include "tests/usb/fake_device.h"

namespace {

using usb_test::FakeDevice;

// Reads a little-endian 32-bit value at index at, taking byte at+3 first so it ends in the high
// bits; bytes 01 02 03 04 give 0x04030201. The caller must make sure four bytes exist.
std::uint32_t u32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(s[at + i]);
  return v;
}
// Byte at is the low half and byte at+1 the high half, so bytes 34 12 give 0x1234.
std::uint16_t u16(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(s[at]) | static_cast<std::uint8_t>(s[at + 1]) << 8);
}

// One bus with a device: a descriptor read on the control pipe, then a bulk IN transfer.
class TraceTest : public ::testing::Test {
 protected:
  // The descriptor stored under 0x0100 is what the control read in traffic() is answered with.
  // Connecting first gives the address that open_endpoint needs.
  TraceTest() {
    device.descriptors[0x0100] = usb_test::device_descriptor();
    address = hc.connect(device);
    hc.open_endpoint(address, usb_test::endpoint_descriptor(0x81, USB_ENDPOINT_TYPE_BULK, 64));
  }

  // Neither request sets on_complete, so only the attached observers see the results. Running to a
  // fixed time after each submission puts the control completion at 1 ms, the bulk submission at 5
  // ms and its completion at 6 ms.
  void traffic() {
    usb::TransferRequest get;
    get.address = address;
    get.setup = {0x80, 6, 0x0100, 0, 18};
    get.buffer = descriptor;
    get.urb_function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
    hc.submit(std::move(get));
    s.run_until(sim::milliseconds(5));
    std::vector<std::uint8_t> line(20);
    for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<std::uint8_t>(i);
    // Twenty bytes are fewer than the 64-byte buffer holds, so the read ends on the short packet
    // and reports 20/64.
    device.in_data[0x81].assign(line.begin(), line.end());
    usb::TransferRequest read;
    read.address = address;
    read.endpoint = 0x81;
    read.buffer = bulk;
    hc.submit(std::move(read));
    s.run_until(sim::milliseconds(10));
  }

  sim::Scheduler s{1};
  usb::HostController hc{s};
  FakeDevice device;
  std::uint8_t address = 0;
  std::vector<std::uint8_t> descriptor = std::vector<std::uint8_t>(18);
  std::vector<std::uint8_t> bulk = std::vector<std::uint8_t>(64);
};

TEST_F(TraceTest, SummaryLinesShowCompletedTransfers) {
  std::vector<std::string> lines;
  usb::SummaryPrinter printer([&](const std::string& line) { lines.push_back(line); });
  hc.add_observer(printer);
  traffic();
  ASSERT_EQ(lines.size(), 2u);
  // Each line gives the time, address, endpoint, transfer type and direction, the setup bytes for
  // control, actual over requested bytes, the status, and a hex prefix of the data cut after 16
  // bytes with two dots.
  EXPECT_EQ(lines[0], "1ms dev 1 ep 0x80 control in setup=8006000100001200 18/18 ok hex:12011001000000409E0C000200010102..");
  EXPECT_EQ(lines[1], "6ms dev 1 ep 0x81 bulk in 20/64 ok hex:000102030405060708090A0B0C0D0E0F..");
  // summarize also works on a hand-built event: with no data the line ends at the status word and
  // shows 0 actual bytes.
  usb::TransferEvent failed;
  failed.time = sim::milliseconds(7);
  failed.completion = true;
  failed.address = 2;
  failed.endpoint = 0x02;
  failed.requested = 10;
  failed.status = USBD_STATUS_STALL_PID;
  EXPECT_EQ(usb::summarize(failed), "7ms dev 2 ep 0x02 bulk out 0/10 stall");
}

TEST_F(TraceTest, PcapRecordsSubmissionsAndCompletionsInUsbPcapFormat) {
  std::ostringstream out;
  usb::PcapWriter writer(out);
  hc.add_observer(writer);
  traffic();
  writer.flush();  // records reach the stream whole, in pieces or on request
  const std::string f = out.str();
  // The first 24 bytes are the pcap global header: magic, version 2.4, and the link type at offset
  // 20.
  ASSERT_GE(f.size(), 24u);
  EXPECT_EQ(u32(f, 0), 0xA1B2C3D4u);
  EXPECT_EQ(u16(f, 4), 2);
  EXPECT_EQ(u16(f, 6), 4);
  EXPECT_EQ(u32(f, 20), usb::kLinkTypeUsbPcap);
  EXPECT_EQ(writer.records(), 4u);  // setup, data (IN) completion, bulk submission, bulk completion

  // Only control records carry the stage byte, which is why their header is 28 bytes and the bulk
  // ones are 27.
  struct Record {
    std::uint32_t usec;
    std::uint16_t header_length;
    std::uint64_t irp;
    std::uint32_t status;
    std::uint16_t function;
    std::uint8_t info;
    std::uint16_t bus, device;
    std::uint8_t endpoint, transfer;
    std::uint32_t data_length;
    int stage;  // -1: none
  };
  // IRP ids 1 and 2 pair each submission with its completion. Info 0 marks a submission and 1 a
  // completion, and usec is simulated time in microseconds. The bulk IN submission carries no
  // data, while the control submission carries its 8 setup bytes.
  const Record expected[] = {
      {0, 28, 1, 0, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, 0, 1, 1, 0x80, 2, 8, 0},
      {1000, 28, 1, 0, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, 1, 1, 1, 0x80, 2, 18, 1},
      {5000, 27, 2, 0, URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER, 0, 1, 1, 0x81, 3, 0, -1},
      {6000, 27, 2, 0, URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER, 1, 1, 1, 0x81, 3, 20, -1},
  };
  // Records start after the global header. Each one has a 16-byte record header (seconds,
  // microseconds, captured length, original length) followed by the USBPcap packet.
  std::size_t at = 24;
  for (const Record& r : expected) {
    SCOPED_TRACE(at);
    ASSERT_LE(at + 16, f.size());
    EXPECT_EQ(u32(f, at), 0u);
    EXPECT_EQ(u32(f, at + 4), r.usec);
    const std::uint32_t length = u32(f, at + 8);
    // The captured length is the header plus the payload, e.g. 28 + 8 = 36 for the setup record.
    // The original length must equal it because nothing is cut.
    EXPECT_EQ(length, r.header_length + r.data_length);
    EXPECT_EQ(u32(f, at + 12), length);
    const std::size_t p = at + 16;
    ASSERT_LE(p + length, f.size());
    EXPECT_EQ(u16(f, p), r.header_length);
    // The 64-bit IRP id is stored as two little-endian halves, low half first.
    EXPECT_EQ(u32(f, p + 2) | std::uint64_t{u32(f, p + 6)} << 32, r.irp);
    EXPECT_EQ(u32(f, p + 10), r.status);
    EXPECT_EQ(u16(f, p + 14), r.function);
    EXPECT_EQ(static_cast<std::uint8_t>(f[p + 16]), r.info);
    EXPECT_EQ(u16(f, p + 17), r.bus);
    EXPECT_EQ(u16(f, p + 19), r.device);
    EXPECT_EQ(static_cast<std::uint8_t>(f[p + 21]), r.endpoint);
    EXPECT_EQ(static_cast<std::uint8_t>(f[p + 22]), r.transfer);
    EXPECT_EQ(u32(f, p + 23), r.data_length);
    if (r.stage >= 0) {
      EXPECT_EQ(f[p + 27], r.stage);
    }
    at = p + length;
  }
  // The four records take up the whole stream, with no bytes left over.
  EXPECT_EQ(at, f.size());
  // The setup stage carries the eight setup bytes.
  EXPECT_EQ(f.substr(24 + 16 + 28, 8), std::string("\x80\x06\x00\x01\x00\x00\x12\x00", 8));
}

}  // namespace

// A printer's class requests (GET_DEVICE_ID to its interface, SOFT_RESET to the "other"
// recipient) and a vendor register read, as a standard analyzer shows them.
TEST_F(TraceTest, ClassAndVendorRequestsDecodeInAStandardAnalyzer) {
  // A missing tshark fails the test instead of skipping it.
  ASSERT_EQ(std::system("command -v tshark >/dev/null"), 0) << "tshark is needed (scripts/test.sh installs it)";
  const std::string path = ::testing::TempDir() + "printer_requests.pcap";
  std::ofstream file(path, std::ios::binary);
  usb::PcapWriter writer(file);
  hc.add_observer(writer);
  {
    device.descriptors[0x0200] = usb_test::configuration_descriptor();
    device.control_answers[0] = {0x00, 0x06, 'M', 'F', 'G', ':'};
    device.control_answers[3] = {0xD8, 0xCC, 0x03, 0x03, 0x00, 0x00, 0x00};
    std::vector<std::uint8_t> config(78);
    std::vector<std::uint8_t> id(64);
    std::vector<std::uint8_t> registers(7);
    // The request with no data stage has a null buffer, and the loop leaves its transfer buffer
    // unset.
    const struct {
      USB_SETUP_PACKET setup;
      std::vector<std::uint8_t>* buffer;
      USHORT function;
    } requests[] = {
        {{0x80, 6, 0x0100, 0, 18}, &descriptor, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE},
        {{0x80, 6, 0x0200, 0, 78}, &config, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE},
        {{0xA1, 0, 0, 0x0100, 64}, &id, URB_FUNCTION_CLASS_INTERFACE},
        {{0x23, 2, 0, 0x0001, 0}, nullptr, URB_FUNCTION_CLASS_DEVICE},
        {{0xC0, 3, 0, 0, 7}, &registers, URB_FUNCTION_VENDOR_DEVICE},
    };
    for (const auto& r : requests) {
      usb::TransferRequest t;
      t.address = address;
      t.setup = r.setup;
      if (r.buffer != nullptr) t.buffer = *r.buffer;
      t.urb_function = r.function;
      hc.submit(std::move(t));
      // Three simulated milliseconds per request let each one complete before the next is
      // submitted.
      s.run_until(s.now() + sim::milliseconds(3));
    }
  }
  writer.flush();
  // Closing the file pushes every record to disk before tshark reads it.
  file.close();
  const std::string decoded = ::testing::TempDir() + "printer_requests.txt";
  // With -V, tshark prints every field of every packet into the text file that the checks below
  // search.
  ASSERT_EQ(std::system(("tshark -r '" + path + "' -V >'" + decoded + "' 2>/dev/null").c_str()), 0);
  std::ifstream in(decoded);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Any malformed-packet or error note from the dissector means a record does not fit the format
  // it was decoded as.
  EXPECT_EQ(text.find("Malformed"), std::string::npos) << text;
  EXPECT_EQ(text.find("[Expert Info (Error"), std::string::npos) << text;
  EXPECT_NE(text.find("bmRequestType: 0xa1"), std::string::npos);
  EXPECT_NE(text.find("CONTROL response data: 00064d46473a"), std::string::npos);  // the device ID's start
  EXPECT_NE(text.find("Recipient: Other (0x03)"), std::string::npos);               // SOFT_RESET
  EXPECT_NE(text.find("bmRequestType: 0xc0"), std::string::npos);
  EXPECT_NE(text.find("CONTROL response data: d8cc030300000"), std::string::npos);  // the register read-out
}
