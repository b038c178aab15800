// A successful set mode 3 (ECP) as a USB capture shows it: on the bridge's control pipe, the
// bridge-control commands, the host's negotiation events as register writes, the peripheral's
// answers polled as register read-outs, the 5 ms waits, and the port switched to ECP mode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "platform/usb/pcap_writer.h"

namespace {

constexpr ULONG kIoctlSetMode = 0x220034;
constexpr std::size_t kFileHeader = 24;
constexpr std::size_t kRecordHeader = 16;
constexpr std::uint8_t kControlTransfer = 2;
constexpr std::uint8_t kSetupStage = 0;

std::uint32_t u32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(s[at + static_cast<std::size_t>(i)]);
  return v;
}
std::uint16_t u16(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(s[at]) | static_cast<std::uint8_t>(s[at + 1]) << 8);
}

// A control request as the capture's setup stage shows it, and when (virtual microseconds).
struct SetupStage {
  std::uint64_t usec = 0;
  std::uint8_t type = 0, request = 0;
  std::uint16_t value = 0, index = 0, length = 0;
};

// The setup stages of the control transfers to `device` in the capture, from byte `from` on.
std::vector<SetupStage> control_setups(const std::string& f, std::size_t from, std::uint16_t device) {
  std::vector<SetupStage> setups;
  for (std::size_t at = from; at + kRecordHeader <= f.size();) {
    const std::uint32_t length = u32(f, at + 8);
    const std::size_t p = at + kRecordHeader;
    const std::uint16_t header = u16(f, p);
    const bool setup_stage = static_cast<std::uint8_t>(f[p + 22]) == kControlTransfer && header >= 28 &&
                             static_cast<std::uint8_t>(f[p + 27]) == kSetupStage;
    if (setup_stage && u16(f, p + 19) == device) {
      const std::size_t s = p + header;
      setups.push_back({std::uint64_t{u32(f, at)} * 1'000'000 + u32(f, at + 4), static_cast<std::uint8_t>(f[s]),
                        static_cast<std::uint8_t>(f[s + 1]), u16(f, s + 2), u16(f, s + 4), u16(f, s + 6)});
    }
    at = p + length;
  }
  return setups;
}

TEST(EcpCaptureTest, SetMode3ShowsTheNegotiationOnTheControlPipe) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("krl-ecp-capture-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::filesystem::path capture = folder / "bus.pcap";
  std::size_t before = 0;
  std::uint16_t address = 0;
  {
    machine::MachineOptions options;
    options.folder = folder / "machine";
    options.pcap = capture;
    machine::Machine m(options);
    ASSERT_TRUE(m.run("plug", [&] { address = m.plug_bridge({}).address; }));
    m.flush_capture();
    before = std::filesystem::file_size(capture);
    kernel::IoResult result;
    ASSERT_TRUE(m.run("set mode 3", [&] {
      result = m.kernel().device_io_control("\\Device\\KRLLPT1", kIoctlSetMode, std::vector<std::uint8_t>{3}, 0);
    }));
    EXPECT_EQ(result.status, STATUS_SUCCESS);
    m.shut_down();
  }
  std::ifstream in(capture, std::ios::binary);
  const std::string f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(f.size(), before);
  ASSERT_GE(before, kFileHeader);
  std::vector<SetupStage> setups = control_setups(f, before, address);

  // Read-outs are vendor request 3 (IN, 6 bytes), register writes vendor request 4 with the
  // register in wValue's high byte and the value in its low byte.  The bridge comes up with its
  // bridge control register 0x03 and its extended control register 0x03, and the printer answers
  // within microseconds, so each poll takes one read.
  struct Expected {
    std::uint8_t type, request;
    std::uint16_t value, length;
    const char* what;
  };
  const Expected expected[] = {
      {0xC0, 3, 0x0001, 6, "command 1: read the bridge control register"},
      {0x40, 4, 0x0702, 0, "command 1: bit 0 cleared"},
      {0xC0, 3, 0x0001, 6, "command 3: read the bridge control register"},
      {0x40, 4, 0x0700, 0, "command 3: bit 1 cleared"},
      {0x40, 4, 0x02CC, 0, "event 0: control 0xCC"},
      {0x40, 4, 0x0010, 0, "event 1: the extensibility byte 0x10 on the data lines"},
      {0x40, 4, 0x02C6, 0, "event 2: control 0xC6 (nSelectIn high, nAutoFd low)"},
      {0xC0, 3, 0x0001, 6, "poll 3: the printer's answer"},
      {0x40, 4, 0x02C7, 0, "event 4: nStrobe low"},
      {0x40, 4, 0x02C4, 0, "event 5: nStrobe and nAutoFd high"},
      {0xC0, 3, 0x0001, 6, "poll 9: the mode accepted"},
      {0x40, 4, 0x02C6, 0, "event 23: nAutoFd low"},
      {0xC0, 3, 0x0001, 6, "poll 24: PError high"},
      {0xC0, 3, 0x0000, 6, "ECR mode: read the extended control register"},
      {0x40, 4, 0x0663, 0, "ECR mode: 011 (ECP)"},
      {0x40, 4, 0x02C4, 0, "event 25: nAutoFd high"},
  };
  ASSERT_EQ(setups.size(), std::size(expected));
  for (std::size_t i = 0; i < setups.size(); ++i) {
    SCOPED_TRACE(expected[i].what);
    EXPECT_EQ(setups[i].type, expected[i].type);
    EXPECT_EQ(setups[i].request, expected[i].request);
    EXPECT_EQ(setups[i].value, expected[i].value);
    EXPECT_EQ(setups[i].index, 0);
    EXPECT_EQ(setups[i].length, expected[i].length);
  }
  // The driver waits 5 ms after putting the extensibility byte out, and again after switching the
  // port to ECP.
  EXPECT_GE(setups[6].usec - setups[5].usec, 5000U);
  EXPECT_GE(setups[15].usec - setups[14].usec, 5000U);
  std::filesystem::remove_all(folder);
}

}  // namespace
