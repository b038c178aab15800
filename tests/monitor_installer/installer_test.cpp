// KRLPTRIN called by the package's setup on machines that tell different Windows versions: the
// messages it shows, what it returns, and whether the spooler got the monitor.
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "tests/machine/fresh_machine.h"
#include "machine/monitor_setup.h"
#include "machine/system_files.h"
#include "platform/spooler/spooler.h"
#include "platform/win32/desktop.h"
#include "platform/win32/system_settings.h"
#include "platform/win32/user_api.h"

namespace {

// registered checks that both the spooler's list and this key agree on the monitor.
constexpr char kMonitorName[] = "KRL Device Bay Port Monitor";
constexpr char kMonitorKey[] =
    "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Print\\Monitors\\KRL Device Bay Port Monitor";

// MessageBox styles: 0x31 is an exclamation icon with OK and Cancel, 0x10 a stop icon with OK
// only.
constexpr UINT kWarning = 0x31;
constexpr UINT kError = 0x10;
constexpr char kNotInstalled[] = "Could not install the USB Port Monitor";
constexpr char kOsrTooOld[] =
    "These drivers require OSR2.1 version 1214 or later, please contact your OEM for an update";
constexpr char kOsrUnknown[] = "This version of OSR2.1 may not be supported, version 1214 or later is required";
constexpr char kWindowsUnknown[] = "This version of Windows may not be supported.";
constexpr char kSystemUnknown[] = "This Operating System may not be supported.";

// One message box as shown: its text and style; the title is checked in the hook.
struct Box {
  std::string text;
  UINT style = 0;
  bool operator==(const Box&) const = default;
};

// Lets gtest print a Box when an expectation fails.
std::ostream& operator<<(std::ostream& out, const Box& box) {
  return out << "box(\"" << box.text << "\", 0x" << std::hex << box.style << std::dec << ")";
}

class InstallerTest : public ::testing::Test {
 protected:
  // folder_ is declared before machine_, so it is set before fresh_machine_options clears it and
  // the machine is built there.
  InstallerTest()
      : folder_(std::filesystem::temp_directory_path() /
                ("krl-installer-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        machine_(machine_test::fresh_machine_options(folder_)) {
    machine_.kernel().verifier().set_mode(kernel::Verifier::Mode::Record);
    // Every box the setup shows is recorded and answered from answers_ in order; a box with no
    // queued answer fails the test and gets IDCANCEL.
    machine_.desktop().message_box = [this](const win32::MessageBoxCall& box) {
      boxes_.push_back({box.text, box.style});
      EXPECT_EQ(box.title, "Error");  // no caption of its own
      if (answers_.empty()) {
        ADD_FAILURE() << "no answer for " << boxes_.back();
        return IDCANCEL;
      }
      const int answer = answers_.front();
      answers_.pop_front();
      return answer;
    };
  }
  // Leftover answers mean an expected box never showed; shut_down comes before reading violations
  // so that leaks at shutdown count too.
  ~InstallerTest() override {
    EXPECT_TRUE(answers_.empty()) << "answers left over";
    machine_.shut_down();
    for (const kernel::Violation& v : machine_.kernel().verifier().violations()) ADD_FAILURE() << v.text;
    std::filesystem::remove_all(folder_);
  }

  // Sets the version GetVersion reports and writes the same version to the registry's
  // VersionNumber, so the two agree.
  void windows(const std::string& version) {
    machine_.desktop().system.version = version;
    win32::write_version_number(machine_.registry(), machine_.desktop().system);
  }
  // nullopt leaves the machine with no USBD.SYS.
  void usb_stack(const std::optional<std::string>& product_version) {
    machine::set_usbd_version(machine_.drives(), product_version);
  }
  // Runs the setup inside a machine run, reports every leak of the setup program as a failure, and
  // returns its result.
  DWORD install() {
    machine::MonitorSetup setup;
    EXPECT_TRUE(machine_.run("setup", [&] { setup = machine::install_port_monitor(machine_); }));
    for (const std::string& leak : setup.leaks) ADD_FAILURE() << "the setup program: " << leak;
    return setup.result;
  }
  // Fails unless the spooler's loaded list and the Driver value in the registry agree; the answer
  // comes from the spooler.
  bool registered() {
    std::vector<std::string> loaded;
    machine_.run("ask", [&] { loaded = machine_.spooler().monitors(); });
    const bool in_spooler = std::find(loaded.begin(), loaded.end(), kMonitorName) != loaded.end();
    const auto driver = machine_.registry().get(kMonitorKey, "Driver");
    EXPECT_EQ(in_spooler, driver.has_value());
    if (driver) {
      EXPECT_EQ(driver->as_string().value_or("?"), "KRLPTRMN.DLL");
    }
    return in_spooler;
  }
  // Empties boxes_, so each check sees only the boxes shown since the last take.
  std::vector<Box> take_boxes() { return std::exchange(boxes_, {}); }

  std::filesystem::path folder_;
  machine::Machine machine_;
  std::deque<int> answers_;
  std::vector<Box> boxes_;
};

struct VersionCase {
  const char* name;
  const char* version;                // what GetVersion and "VersionNumber" say
  bool drop_version_number;           // the CurrentVersion key lacks "VersionNumber"
  std::optional<std::string> usbd;    // USBD.SYS's ProductVersion, or no USBD.SYS
  std::vector<int> answers;
  std::vector<Box> boxes;
  DWORD result;
};

void PrintTo(const VersionCase& c, std::ostream* out) { *out << c.name; }

// Result 50 comes from an old build with an old USB stack, or from Cancel on a warning; otherwise
// 0. For instance, build "1111" is below "1214" and the USB stack 4.03.1212 is too, so setup shows
// the error; with 4.03.1214 it passes silently.
const VersionCase kVersionCases[] = {
    {"Windows98", "4.10.2222", false, "4.10.2222", {}, {}, 0},
    {"Windows95Osr21", "4.03.1214", false, {}, {}, {}, 0},
    // Builds compare as text: "950" is above "1214".
    {"Windows95Build950", "4.00.950", false, {}, {}, {}, 0},
    {"OldBuildOldUsbStack", "4.00.1111", false, "4.03.1212", {IDOK}, {{kOsrTooOld, kError}}, 50},
    {"OldBuildNewUsbStack", "4.00.1111", false, "4.03.1214", {}, {}, 0},
    {"OldBuildNoUsbStackOk", "4.00.1111", false, {}, {IDOK}, {{kOsrUnknown, kWarning}}, 0},
    {"OldBuildUsbStackWithoutBuild", "4.00.1111", false, "4.03", {IDOK}, {{kOsrUnknown, kWarning}}, 0},
    {"NoVersionNumberOk", "4.00.950", true, {}, {IDOK}, {{kOsrUnknown, kWarning}}, 0},
    {"NoVersionNumberCancel", "4.00.950", true, {}, {IDCANCEL}, {{kOsrUnknown, kWarning}}, 50},
    {"WindowsMeOk", "4.90.3000", false, {}, {IDOK}, {{kWindowsUnknown, kWarning}}, 0},
    {"WindowsMeCancel", "4.90.3000", false, {}, {IDCANCEL}, {{kWindowsUnknown, kWarning}}, 50},
    {"WindowsNt5", "5.0.2195", false, {}, {}, {}, 0},
    {"OtherSystemOk", "3.95.100", false, {}, {IDOK}, {{kSystemUnknown, kWarning}}, 0},
};

// Runs once for each entry of kVersionCases, and each run is named after its case.
class VersionTest : public InstallerTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionTest, TheWindowsVersionDecides) {
  const VersionCase& c = GetParam();
  windows(c.version);
  // VersionNumber is erased after windows() wrote it, so only GetVersion tells the version.
  if (c.drop_version_number) machine_.registry().erase(win32::kCurrentVersionKey, win32::kVersionNumberValue);
  usb_stack(c.usbd);
  answers_.assign(c.answers.begin(), c.answers.end());
  EXPECT_EQ(install(), c.result);
  EXPECT_EQ(take_boxes(), c.boxes);
  // The monitor is registered exactly when setup returned 0.
  EXPECT_EQ(registered(), c.result == 0);
}

INSTANTIATE_TEST_SUITE_P(Versions, VersionTest, ::testing::ValuesIn(kVersionCases),
                         [](const ::testing::TestParamInfo<VersionCase>& param) { return std::string(param.param.name); });

// A VersionNumber that is not text (15 bytes, no terminator) is not read as one.
TEST_F(InstallerTest, AVersionNumberThatIsNoTextIsAnUnknownBuild) {
  // Fifteen bytes of '4' stored as binary with no terminator, in place of the text windows()
  // wrote.
  windows("4.00.950");
  machine_.registry().set(win32::kCurrentVersionKey, win32::kVersionNumberValue,
                          registry::Value::binary(std::vector<std::uint8_t>(15, '4')));
  answers_ = {IDOK};
  EXPECT_EQ(install(), 0u);
  EXPECT_EQ(take_boxes(), (std::vector<Box>{{kOsrUnknown, kWarning}}));
}

TEST_F(InstallerTest, MessagesSpeakTheSystemsLanguage) {
  windows("4.90.3000");
  // With locale 0x040C the message carries the prefix asked for below, and Cancel still gives 50.
  machine_.desktop().system.locale = 0x040C;
  answers_ = {IDCANCEL};
  EXPECT_EQ(install(), 50u);
  EXPECT_EQ(take_boxes(), (std::vector<Box>{{std::string("TRANSLATION NEEDED: ") + kWindowsUnknown, kWarning}}));
}

TEST_F(InstallerTest, AMonitorThatCannotLoadIsReportedWithItsError) {
  // Without the monitor file, setup fails with ERROR_MOD_NOT_FOUND (126) after an error box, and
  // nothing is registered.
  ASSERT_TRUE(machine_.drives().remove(machine::kMonitorFile));
  answers_ = {IDOK};
  EXPECT_EQ(install(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(take_boxes(), (std::vector<Box>{{kNotInstalled, kError}}));
  EXPECT_FALSE(registered());
}

// Installed again, the monitor is already there: the spooler enumerates its ports, and the
// running monitor finds the printer plugged in since it was loaded.
TEST_F(InstallerTest, InstallingAgainMakesTheRunningMonitorLookForNewPrinters) {
  ASSERT_EQ(install(), 0u);
  // The bridge is plugged after the monitor was loaded, so at first no KRLLPT1 port key exists.
  machine_.run("plug", [&] { machine_.plug_bridge({}); });
  const std::string port_key = std::string(kMonitorKey) + "\\KRLLPT1";
  EXPECT_FALSE(machine_.registry().key_exists(port_key));
  // A second install shows no boxes and makes the running monitor create the KRLLPT1 key.
  EXPECT_EQ(install(), 0u);
  EXPECT_TRUE(take_boxes().empty());
  EXPECT_TRUE(machine_.registry().key_exists(port_key));
}

// With no port at all the spooler's sizing call already succeeds: still installed.
TEST_F(InstallerTest, InstallingAgainWithoutAnyPortSucceeds) {
  // Installing a second time with no port plugged still returns 0, shows no box and leaves the
  // monitor registered.
  ASSERT_EQ(install(), 0u);
  EXPECT_EQ(install(), 0u);
  EXPECT_TRUE(take_boxes().empty());
  EXPECT_TRUE(registered());
}

}  // namespace
