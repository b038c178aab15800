// The printer's device ID: reading it, its cache, the internal copy and the description parsed
// from it for the device list.
#include "tests/printer_driver/driver_fixture.h"

namespace krlptr_test {
namespace {

using DeviceId = PrinterDriverTest;
using V = std::vector<std::uint8_t>;

std::string field(ULONG key, const char* text, ULONG capacity = 63) {
  char value[128] = {};
  return krlptr::GetDeviceID(key, text, value, capacity) ? std::string(value) : std::string("<none>");
}

// Keys 0, 1 and 2 pick the manufacturer, the model and the description; the short-form ID has no
// description, and keys 3 and 4 find nothing in it.
TEST(DeviceIdFields, LongFormsFirstThenShortOnesValuesToTheNextSemicolonOrTheEnd) {
  const char* short_forms = "MFG:Acme;MDL:Model 7;CMD:PCL;";
  EXPECT_EQ(field(0, short_forms), "Acme");
  EXPECT_EQ(field(1, short_forms), "Model 7");
  EXPECT_EQ(field(2, short_forms), "<none>");
  EXPECT_EQ(field(3, short_forms), "<none>");
  EXPECT_EQ(field(4, short_forms), "<none>");
  const char* long_forms = "MANUFACTURER:Acme;DESCRIPTION:Office printer;MODEL:X1;DES:short";
  // Both DESCRIPTION and DES are present, and the value comes from DESCRIPTION.
  EXPECT_EQ(field(2, long_forms), "Office printer");
  EXPECT_EQ(field(1, long_forms), "X1");
  EXPECT_EQ(field(0, "MFG:Last field"), "Last field");
  EXPECT_EQ(field(0, "MFG no colon"), "<none>");
  // A capacity of 3 cuts "abcdef" to its first three characters.
  EXPECT_EQ(field(1, "MDL:abcdef;", 3), "abc");
  EXPECT_EQ(krlptr::FindString(nullptr, "A"), nullptr);
  EXPECT_EQ(krlptr::FindString("AB", "ABC"), nullptr);
  // The length counts the terminating zero, so "abc" gives 4.
  EXPECT_EQ(krlptr::GetStringLength("abc"), 4u);
  EXPECT_EQ(krlptr::GetStringLength(nullptr), 0u);
}

TEST_F(DeviceId, AskedOnceForTheLengthAndAgainForTheText) {
  plug();
  const std::string id = "MFG:Acme;MDL:Model 7;CMD:PCL;";
  // An output length of 0 only asks for the length: Information is the 29 characters of the ID,
  // and the request sent asks for 8 bytes as a class request from the interface to the host
  // (0xA1).
  auto query = ioctl("KRLLPT1", kGetDeviceID, {}, 0);
  EXPECT_EQ(query.status, STATUS_SUCCESS);
  EXPECT_EQ(query.information, id.size());
  EXPECT_EQ(bridge(0).requests().back().wLength, 8);
  EXPECT_EQ(bridge(0).requests().back().bmRequestType, 0xA1);
  auto text = ioctl("KRLLPT1", kGetDeviceIDClass, {}, static_cast<ULONG>(id.size()));
  EXPECT_EQ(std::string(text.output.begin(), text.output.end()), id);
  // The class variant sizes its request from the output: 29 characters ask for 32 bytes.
  EXPECT_EQ(bridge(0).requests().back().wLength, id.size() + 3);
  auto cached = ioctl("KRLLPT1", kGetInternalDeviceID, {}, 64);
  EXPECT_EQ(std::string(cached.output.begin(), cached.output.end()), id);
  EXPECT_EQ(ioctl("KRLLPT1", kGetInternalDeviceID, {}, 0).information, id.size());
  // Four bytes are too few for the cached ID; the request fails, but Information still reports the
  // 29 bytes needed.
  auto small = ioctl("KRLLPT1", kGetInternalDeviceID, {}, 4);
  EXPECT_EQ(small.status, krlptr::TNQUSB_STATUS_BAD_BUFFER_LENGTH);
  EXPECT_EQ(small.information, id.size());
}

// A length query sees only the first bytes of the ID; they must not replace a whole cached ID.
TEST_F(DeviceId, OnlyAWholeIdReplacesTheCache) {
  plug();
  const std::string id = "MFG:Acme;MDL:Model 7;CMD:PCL;";
  ioctl("KRLLPT1", kGetDeviceID, {}, 64);
  // Only four bytes come back, yet Information gives the whole length, and the cache keeps the
  // 29-byte ID from the first request.
  auto query = ioctl("KRLLPT1", kGetDeviceID, {}, 4);
  EXPECT_EQ(query.information, id.size());
  EXPECT_EQ(std::string(query.output.begin(), query.output.end()), "MFG:");
  EXPECT_EQ(ext(0)->DeviceIdLength, id.size());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ext(0)->DeviceIdBuffer)), id);
}

// The ID's length prefix may promise more than arrives: only bytes that arrived are copied.
TEST_F(DeviceId, APrefixPromisingMoreThanArrivesCopiesOnlyWhatArrived) {
  // The prefix 0x0040 promises 64 bytes, 62 of text after the two length bytes, but only six text
  // bytes follow.
  plug([](FakeBridge& b) { b.control_answers[0] = {0x00, 0x40, 'M', 'F', 'G', ':', 'X', ';'}; });
  auto result = ioctl("KRLLPT1", kGetDeviceID, {}, 100);
  EXPECT_EQ(result.status, STATUS_SUCCESS);
  // Information reports the promised 62; the six bytes that came are followed by 56 zeros.
  EXPECT_EQ(result.information, 62u);
  EXPECT_EQ(V(result.output.begin(), result.output.begin() + 6), bytes_of("MFG:X;"));
  EXPECT_EQ(V(result.output.begin() + 6, result.output.end()), V(56, 0));
  // An ID that did not arrive whole is not cached.
  EXPECT_EQ(ext(0)->DeviceIdLength, 0u);
}

// An output near 64 KiB must not wrap the request's 16-bit length into a tiny one.
TEST_F(DeviceId, AHugeOutputAsksForTheLargestLength) {
  plug();
  // 0xFFFF is the largest length a 16-bit wLength holds.
  auto result = ioctl("KRLLPT1", kGetDeviceID, {}, 0xFFFF);
  EXPECT_EQ(result.status, STATUS_SUCCESS);
  EXPECT_EQ(bridge(0).requests().back().wLength, 0xFFFF);
  EXPECT_EQ(result.information, 29u);
}

TEST_F(DeviceId, NoIdOrAFailedRequestLeavesTheCacheAlone) {
  plug();
  ioctl("KRLLPT1", kGetDeviceID, {}, 64);
  // A length prefix of zero means no ID text at all.
  bridge(0).control_answers[0] = {0x00, 0x00};
  auto none = ioctl("KRLLPT1", kGetDeviceID, {}, 64);
  EXPECT_EQ(none.status, STATUS_SUCCESS);
  EXPECT_EQ(none.information, 0u);
  bridge(0).fail[0] = {usb::Handshake::Stall};
  auto failed = ioctl("KRLLPT1", kGetDeviceID, {}, 64);
  EXPECT_FALSE(NT_SUCCESS(failed.status));
  EXPECT_EQ(failed.information, 0u);
  // Neither the empty answer nor the stall touched the 29-byte ID cached first.
  EXPECT_EQ(ext(0)->DeviceIdLength, 29u);
}

// Each advanced record is 136 bytes after an 8-byte header, with the description at offset 72; the
// first bridge's ID has MDL and no description, and the second's has an 80-character description.
TEST_F(DeviceId, TheDeviceListDescribesAPrinterByItsCachedId) {
  const std::string long_description(80, 'D');
  plug();
  plug([&](FakeBridge& b) {
    b.control_answers[0] = device_id_answer("MANUFACTURER:Acme;DESCRIPTION:" + long_description + ";MODEL:X1;");
  });
  auto before = ioctl("KRLLPT", kGetAdvDeviceInstances, {0, 0, 0, 0}, 8 + 2 * 136);
  // Before any ID request nothing is cached, so the description is empty.
  EXPECT_EQ(before.output[8 + 72], 0);
  ioctl("KRLLPT1", kGetDeviceID, {}, 200);
  ioctl("KRLLPT2", kGetDeviceID, {}, 200);
  auto after = ioctl("KRLLPT", kGetAdvDeviceInstances, {0, 0, 0, 0}, 8 + 2 * 136);
  ASSERT_EQ(after.information, 8u + 2 * 136);
  // The first record shows the model; the second shows the description cut to 63 characters.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.output.data() + 8 + 72)), "Model 7");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.output.data() + 8 + 136 + 72)),
            long_description.substr(0, 63));
}

}  // namespace
}  // namespace krlptr_test
