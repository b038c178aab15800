// Monitors: AddMonitorA registers and loads one at once and refuses what the system refuses;
// those registered load when the spooler starts; stopping unloads them.
#include "tests/spooler/spooler_fixture.h"

namespace spooler_test {
namespace {

// Joins HKEY_LOCAL_MACHINE, spooler::kMonitorsKey and the monitor's name into the full key path
// that registry_.key_exists and registry_.get take.
std::string monitor_key(const std::string& name) {
  return std::string("HKEY_LOCAL_MACHINE\\") + spooler::kMonitorsKey + "\\" + name;
}

TEST_F(SpoolerTest, AddMonitorRegistersAndLoadsAtOnceAndRefusesWhatTheSystemRefuses) {
  // Before start() there is no spooler to reach, so the call fails with error 1722 before any of
  // the checks below are made.
  EXPECT_EQ(add_monitor(2, "Test Monitor", kFirstFile), failed_with(1722)) << "no spooler running yet";
  start();

  struct Refusal {
    DWORD level;
    std::string name;
    std::string driver;
    DWORD error;
  };
  // Each entry trips one check: a level other than 2, a driver file absent from drive C:, a
  // library registered without the export a monitor needs, and an empty name.
  const std::vector<Refusal> refusals = {
      {1, "Test Monitor", kFirstFile, ERROR_INVALID_LEVEL},
      {2, "Missing", "NOSUCH.DLL", ERROR_MOD_NOT_FOUND},
      {2, "No Export", kNoExportFile, ERROR_PROC_NOT_FOUND},
      {2, "", kFirstFile, ERROR_INVALID_PARAMETER},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.driver + " level " + std::to_string(refusal.level));
    EXPECT_EQ(add_monitor(refusal.level, refusal.name, refusal.driver), failed_with(refusal.error));
    // An empty name has no key of its own, so only named refusals are checked for a leftover
    // registry key.
    if (!refusal.name.empty()) {
      EXPECT_FALSE(registry_.key_exists(monitor_key(refusal.name))) << "nothing half registered";
    }
  }
  // A refused call must not leave a loaded monitor behind either.
  EXPECT_TRUE(spooler_->monitors().empty());

  EXPECT_EQ(add_monitor(2, "Test Monitor", kFirstFile), kSucceeded);
  EXPECT_EQ(registry_.get(monitor_key("Test Monitor"), "Driver"), registry::Value::string(kFirstFile));
  // The monitor is handed its registry root without the HKEY_LOCAL_MACHINE prefix, and
  // First::state.root records it.
  EXPECT_EQ(First::state.root, "System\\CurrentControlSet\\Control\\Print\\Monitors\\Test Monitor");
  EXPECT_EQ(spooler_->monitors(), std::vector<std::string>{"Test Monitor"});

  // Names match without regard to case, so "TEST MONITOR" clashes with "Test Monitor" even with
  // another driver file, and the list keeps one entry.
  EXPECT_EQ(add_monitor(2, "TEST MONITOR", kSecondFile), failed_with(ERROR_PRINT_MONITOR_ALREADY_INSTALLED));
  EXPECT_EQ(spooler_->monitors().size(), 1U);
}

TEST_F(SpoolerTest, RegisteredMonitorsLoadAtStartABrokenOneIsLeftOutAndStopUnloadsThem) {
  register_monitor("Test Monitor", kFirstFile);
  // "Broken" names a file absent from drive C:, so only its load fails and the other two still
  // load.
  register_monitor("Broken", "NOSUCH.DLL");
  register_monitor("Other Monitor", kSecondFile);
  start();

  // The list follows the registry's order, not the order of registration.
  EXPECT_EQ(spooler_->monitors(), (std::vector<std::string>{"Other Monitor", "Test Monitor"}));
  EXPECT_EQ(First::state.root, "System\\CurrentControlSet\\Control\\Print\\Monitors\\Test Monitor");
  EXPECT_EQ(Second::state.root, "System\\CurrentControlSet\\Control\\Print\\Monitors\\Other Monitor");
  EXPECT_TRUE(kernel_.log().contains("SPOOL32: the port monitor \"Broken\" (NOSUCH.DLL) did not load: error 126"));
  EXPECT_TRUE(registry_.key_exists(std::string("HKEY_LOCAL_MACHINE\\") + spooler::kPortsKey));
  // Duplicates are judged by the registry key, so a monitor that failed to load still blocks its
  // name.
  EXPECT_EQ(add_monitor(2, "Broken", kFirstFile), failed_with(ERROR_PRINT_MONITOR_ALREADY_INSTALLED))
      << "registered, though it did not load";

  stop();
  EXPECT_TRUE(spooler_->monitors().empty());
  EXPECT_FALSE(spooler_->running());
  // What the monitors keep for the spooler's lifetime goes with its process, not as a leak.
  EXPECT_TRUE(kernel_.verifier().violations().empty());
  // Once stopped, AddMonitorA fails with 1722 again, as it did before start.
  EXPECT_EQ(add_monitor(2, "Late", kFirstFile), failed_with(1722));
}

}  // namespace
}  // namespace spooler_test
