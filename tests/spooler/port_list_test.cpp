// EnumPortsA: every monitor's ports in one buffer, entries first and strings packed at the end,
// the sizing call and ERROR_INSUFFICIENT_BUFFER; DeletePortA goes to the monitor of the port.
#include <cstdint>

#include "tests/spooler/spooler_fixture.h"

namespace spooler_test {
namespace {

// Listing holds what one EnumPortsA call gave: the BOOL result, the last error, the byte count
// reported as needed and the number of entries returned.
struct Listing {
  BOOL ok = FALSE;
  DWORD error = 0;
  DWORD needed = 0;
  DWORD returned = 0;
};

class PortListTest : public SpoolerTest {
 protected:
  // Both monitors are registered before start, so the spooler loads them both and EnumPortsA lists
  // ports from each.
  PortListTest() {
    register_monitor("Test Monitor", kFirstFile);
    register_monitor("Other Monitor", kSecondFile);
    start();
  }

  // EnumPortsA into a buffer of `size` bytes (none for nullopt).
  Listing enum_ports(DWORD level, std::optional<DWORD> size) {
    // The buffer is made of 8-byte words so that the entries at its start are aligned; size / 8 +
    // 1 words always give at least `size` bytes, e.g. 100 bytes become 13 words, or 104 bytes.
    buffer_.assign(size.value_or(0) / 8 + 1, 0);
    Listing listing;
    as_setup([&] {
      // With nullopt, a null pointer and a size of 0 are passed, which is the sizing call.
      listing.ok = EnumPortsA(nullptr, level, size ? bytes() : nullptr, size.value_or(0), &listing.needed, &listing.returned);
      listing.error = GetLastError();
    });
    return listing;
  }
  LPBYTE bytes() { return reinterpret_cast<LPBYTE>(buffer_.data()); }

  std::vector<std::uint64_t> buffer_;
};

TEST_F(PortListTest, EnumPortsSizesAndPacksEveryMonitorsPortsIntoOneBuffer) {
  // Loaded in the registry's order: "Other Monitor" first.
  const std::vector<std::string> names = {"OTHER1", "TEST1", "TEST2"};
  const std::vector<std::string> monitors = {"Other Monitor", "Test Monitor", "Test Monitor"};
  const std::vector<std::string> descriptions = {"Other Port", "First Port", "Second Port"};
  for (DWORD level : {1U, 2U}) {
    SCOPED_TRACE("level " + std::to_string(level));
    // An entry's size depends on the level, and its strings follow it.
    const std::size_t entry = level == 1 ? sizeof(PORT_INFO_1) : sizeof(PORT_INFO_2);
    std::size_t strings = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Each string counts with its terminator; level 1 gives 7 + 6 + 6 = 19 bytes for OTHER1,
      // TEST1 and TEST2, and level 2 adds each port's monitor name and description plus two more
      // terminators.
      strings += names[i].size() + 1 + (level == 2 ? monitors[i].size() + descriptions[i].size() + 2 : 0);
    }
    const auto needed = static_cast<DWORD>(3 * entry + strings);

    const Listing sizing = enum_ports(level, std::nullopt);
    EXPECT_FALSE(sizing.ok);
    EXPECT_EQ(sizing.error, ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(sizing.needed, needed);
    // A buffer one byte short still fails and reports the same size, which shows that `needed` is
    // exact.
    const Listing short_by_one = enum_ports(level, needed - 1);
    EXPECT_EQ(short_by_one.error, ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(short_by_one.needed, needed);

    // A roomier buffer than needed: the strings still sit at its very end.
    const DWORD size = needed + 40;
    const Listing full = enum_ports(level, size);
    ASSERT_TRUE(full.ok) << full.error;
    EXPECT_EQ(full.returned, 3U);
    EXPECT_EQ(full.needed, needed);
    // The strings are packed against the end of the buffer that was given, not the end of
    // `needed`, so with 40 spare bytes the gap lies between the entries and the strings.
    const LPBYTE strings_start = bytes() + size - strings;
    auto packed = [&](LPCSTR text) {
      const auto* at = reinterpret_cast<const std::uint8_t*>(text);
      return at >= strings_start && at < bytes() + size;
    };
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (level == 1) {
        const PORT_INFO_1& info = reinterpret_cast<const PORT_INFO_1*>(bytes())[i];
        EXPECT_EQ(std::string(info.pName), names[i]);
        EXPECT_TRUE(packed(info.pName));
      } else {
        const PORT_INFO_2& info = reinterpret_cast<const PORT_INFO_2*>(bytes())[i];
        EXPECT_EQ(std::string(info.pPortName), names[i]);
        EXPECT_EQ(std::string(info.pMonitorName), monitors[i]);
        EXPECT_EQ(std::string(info.pDescription), descriptions[i]);
        EXPECT_EQ(info.fPortType, 3U);
        EXPECT_TRUE(packed(info.pPortName) && packed(info.pMonitorName) && packed(info.pDescription));
      }
    }
  }
  // Only levels 1 and 2 are answered, and level 3 is refused even when the buffer is large.
  EXPECT_EQ(enum_ports(3, 1000).error, ERROR_INVALID_LEVEL);
}

TEST_F(PortListTest, DeletePortGoesToTheMonitorThatListsThePort) {
  auto delete_port = [&](std::string name) {
    CallResult result;
    as_setup([&] {
      // DeletePortA takes a non-const name, so the lambda works on its own copy of `name`.
      result.first = DeletePortA(nullptr, nullptr, name.data());
      result.second = GetLastError();
    });
    return result;
  };
  EXPECT_EQ(delete_port("NOPORT"), failed_with(ERROR_UNKNOWN_PORT));
  // A lower-case "other1" still finds OTHER1, and the monitor receives the name exactly as it was
  // given.
  EXPECT_EQ(delete_port("other1"), kSucceeded);
  EXPECT_EQ(Second::state.calls, std::vector<std::string>{"DeletePort other1"});
  EXPECT_TRUE(First::state.calls.empty());
  // The deleted port is gone from the next listing, which leaves TEST1 and TEST2.
  const Listing after = enum_ports(1, 1000);
  EXPECT_EQ(after.returned, 2U);
}

}  // namespace
}  // namespace spooler_test
