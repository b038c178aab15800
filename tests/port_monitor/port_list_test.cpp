// The port list: ports from the driver's device list and from the registry, their descriptions
// by language, EnumPorts' buffer rules, and DeletePort.
#include <cstring>

#include "platform/win32/desktop.h"
#include "tests/port_monitor/monitor_fixture.h"

namespace monitor_test {
namespace {

// The fPortType value expected for every port in these tables.
constexpr DWORD kWriteRead = 3;

TEST_F(MonitorTest, EachBridgeIsAPortDescribedAsConnected) {
  plug();
  plug();
  load();
  EXPECT_EQ(entries(), (std::vector<PortEntry>{{"KRLLPT1", kMonitorName, "USB Port", kWriteRead, 0},
                                               {"KRLLPT2", kMonitorName, "USB Port", kWriteRead, 0}}));
  EXPECT_EQ(names(), (std::vector<std::string>{"KRLLPT1", "KRLLPT2"}));
  for (const char* port : {"KRLLPT1", "KRLLPT2"}) {
    // Each port has a key under the monitor's root and another under the system's Ports key.
    EXPECT_TRUE(key_exists(std::string(kRoot) + "\\" + port));
    EXPECT_TRUE(key_exists(std::string(kPrintPorts) + "\\" + port));
  }
}

TEST_F(MonitorTest, AnUnpluggedBridgeKeepsItsPortAsNotConnected) {
  plug();
  plug();
  load();
  unplug("p1");
  EXPECT_EQ(entries(), (std::vector<PortEntry>{{"KRLLPT1", kMonitorName, "USB Port Not Connected", kWriteRead, 0},
                                               {"KRLLPT2", kMonitorName, "USB Port", kWriteRead, 0}}));
  // The unplugged port keeps its name, and the next bridge reuses the free number KRLLPT1 instead
  // of taking KRLLPT3.
  plug();  // takes KRLLPT1 again
  EXPECT_EQ(entries()[0].description, "USB Port");
}

TEST_F(MonitorTest, PortsRememberedInTheRegistryComeBackNotConnected) {
  // Of these keys only KRLLPT9 matches the exact prefix; OTHER and XKRLLPT3 are skipped, and the
  // remembered port is listed ahead of the present KRLLPT1.
  for (const char* key : {"KRLLPT9", "OTHER", "krllpt5", "XKRLLPT3"}) {
    machine_.registry().create_key(std::string("HKEY_LOCAL_MACHINE\\") + kRoot + "\\" + key);
  }
  plug();
  load();
  // The prefix is compared with case: "krllpt5" is not one of the monitor's keys.
  EXPECT_EQ(entries(), (std::vector<PortEntry>{{"KRLLPT9", kMonitorName, "USB Port Not Connected", kWriteRead, 0},
                                               {"KRLLPT1", kMonitorName, "USB Port", kWriteRead, 0}}));
}

TEST_F(MonitorTest, WithoutARegistryRootOnlyPresentDevicesArePorts) {
  machine_.registry().create_key(std::string("HKEY_LOCAL_MACHINE\\") + kRoot + "\\KRLLPT9");
  plug();
  // With a null root the KRLLPT9 key created above is ignored.
  load(nullptr);
  EXPECT_EQ(names(), std::vector<std::string>{"KRLLPT1"});
}

// Expected descriptions for one system locale, for a connected port and for one that is not
// connected.
struct LanguageCase {
  DWORD locale;
  const char* connected;
  const char* not_connected;
};

TEST_F(MonitorTest, DescriptionsFollowTheSystemLanguage) {
  const LanguageCase cases[] = {
      {0x0409, "USB Port", "USB Port Not Connected"},
      {0x0411, "USB\xCE\xDF\xB0\xC4",  // code page 932
       "USB\xCE\xDF\xB0\xC4\x82\xAA\x90\xDA\x91\xB1\x82\xB3\x82\xEA\x82\xC4\x82\xA2\x82\xDC\x82\xB9\x82\xF1"},
      {0x040C, "TRANSLATION NEEDED: USB Port", "TRANSLATION NEEDED: USB Port Not Connected"},
      {0x0407, "TRANSLATION NEEDED: USB Port", "TRANSLATION NEEDED: USB Port Not Connected"},
  };
  plug();
  plug();
  load();
  // With p2 unplugged, KRLLPT2 is the second port and not connected.
  unplug("p2");
  for (const LanguageCase& c : cases) {
    SCOPED_TRACE(c.locale);
    // The locale changes while the monitor stays loaded, so descriptions are chosen at each
    // EnumPorts call and not at load.
    machine_.desktop().system.locale = c.locale;
    const std::vector<PortEntry> ports = entries();
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].description, c.connected);
    EXPECT_EQ(ports[1].description, c.not_connected);
  }
}

TEST_F(MonitorTest, EnumPortsTellsTheExactSizeItNeeds) {
  plug();
  plug();
  load();
  in_program([&] {
    for (DWORD level : {1u, 2u}) {
      SCOPED_TRACE(level);
      DWORD needed = 0;
      DWORD returned = 99;
      EXPECT_FALSE(monitor_.pfnEnumPorts(nullptr, level, nullptr, 0, &needed, &returned));
      EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
      const DWORD entry = level == 1 ? sizeof(PORT_INFO_1) : sizeof(PORT_INFO_2);
      // Worked size for level 2: "KRLLPT1" takes 8 bytes, "USB Port" 9 and the monitor name 28, so
      // the strings take 2 × 45 = 90 bytes on top of two PORT_INFO_2 records.
      const DWORD strings = level == 1 ? 2 * sizeof("KRLLPT1")
                                       : 2 * (sizeof("KRLLPT1") + sizeof("USB Port") + sizeof(kMonitorName));
      EXPECT_EQ(needed, 2 * entry + strings);

      // Guard bytes on both sides show that nothing is written outside the buffer.
      std::vector<BYTE> buffer(needed + 2, 0xEE);
      DWORD again = 0;
      // A buffer one byte short must still fail and report the same size; the buffer starts at
      // offset 1 so the guard byte before it can catch a write.
      EXPECT_FALSE(monitor_.pfnEnumPorts(nullptr, level, buffer.data() + 1, needed - 1, &again, &returned));
      EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
      EXPECT_EQ(again, needed);
      EXPECT_TRUE(monitor_.pfnEnumPorts(nullptr, level, buffer.data() + 1, needed, &again, &returned));
      EXPECT_EQ(returned, 2u);
      EXPECT_EQ(buffer.front(), 0xEE);
      EXPECT_EQ(buffer.back(), 0xEE);
      // The strings fill the buffer's end exactly.
      EXPECT_EQ(std::memcmp(buffer.data() + needed + 1 - sizeof("KRLLPT1"), "KRLLPT1", sizeof("KRLLPT1")), 0);
    }
    DWORD needed = 0;
    DWORD returned = 0;
    // Level 0 succeeds with nothing needed and still counts the ports; level 3 is refused.
    EXPECT_TRUE(monitor_.pfnEnumPorts(nullptr, 0, nullptr, 0, &needed, &returned));
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(returned, 2u);
    EXPECT_FALSE(monitor_.pfnEnumPorts(nullptr, 3, nullptr, 0, &needed, &returned));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
  });
}

TEST_F(MonitorTest, DeletePortTakesOnlyPortsWithoutADevice) {
  plug();
  plug();
  load();
  unplug("p2");
  names();  // the spooler's next enumeration finds the device gone
  in_program([&] {
    struct Case {
      const char* port;
      BOOL result;
      DWORD error;
    };
    // The cases run in order on shared state: once krllpt2 is deleted, the later KRLLPT2 is
    // unknown.
    const Case cases[] = {
        {"KRLLPT1", FALSE, ERROR_INVALID_PRINTER_COMMAND},  // plugged in
        {"KRLLPT7", FALSE, ERROR_UNKNOWN_PORT},
        {"krllpt2", TRUE, 0},                              // names without regard to case
        {"KRLLPT2", FALSE, ERROR_UNKNOWN_PORT},            // gone
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.port);
      SetLastError(0);
      std::string name = c.port;
      EXPECT_EQ(monitor_.pfnDeletePort(nullptr, nullptr, name.data()), c.result);
      EXPECT_EQ(GetLastError(), c.error);
    }
  });
  EXPECT_EQ(names(), std::vector<std::string>{"KRLLPT1"});
  // Only the monitor's own key for the deleted port is removed; the plugged port keeps its key.
  EXPECT_FALSE(key_exists(std::string(kRoot) + "\\KRLLPT2"));
  EXPECT_TRUE(key_exists(std::string(kPrintPorts) + "\\KRLLPT2"));  // the system's key stays
  EXPECT_TRUE(key_exists(std::string(kRoot) + "\\KRLLPT1"));
}

}  // namespace
}  // namespace monitor_test
