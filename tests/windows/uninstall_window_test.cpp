// krlbay uninstall on a private X server, used as a person uses it: the COM port window renumbers
// an adapter, the registry file keeps the new number, and the windows look as they should.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/bridge/child_process.h"
#include "tests/windows/x_server.h"

namespace {

using namespace std::chrono_literals;
using windows_harness::kComPortWindowHeight;
using windows_harness::kUninstallWindowHeight;
using bridge_harness::ChildProcess;

// A missing or unreadable file gives an empty string; it is only used to add logs to failure
// messages.
std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// ASSERT_TRUE here returns only from this helper, so a failed comparison of one screenshot does
// not stop the check of the next.
void expect_like(const std::optional<long>& differing, const char* shot, const std::filesystem::path& dir) {
  ASSERT_TRUE(differing) << "cannot compare " << shot << " with its reference; see " << dir;
  EXPECT_LE(*differing, windows_harness::kScreenTolerance) << shot << " differs from its reference in " << *differing
                                                           << " pixels; see " << dir;
}

struct UninstallWindows : ::testing::Test {
  // One directory per process id; it is emptied first so that files from an earlier run with the
  // same id do not mix in.
  UninstallWindows() : dir(std::filesystem::temp_directory_path() / ("uninstall_window_test." + std::to_string(::getpid()))) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  ~UninstallWindows() override {
    // A failed test keeps its directory so that the screenshots, their diff images and the logs
    // can be inspected.
    if (!HasFailure()) std::filesystem::remove_all(dir);
  }
  // A machine with the package, where an adapter was plugged once and numbered COM3.
  void prepare_machine() {
    // The adapter instance BAY0001 starts with port number 3, so the window lists one line and 7
    // is among the free numbers.
    std::ofstream(dir / "plug.krl") << "plug serial instance=BAY0001 portnumber=3\n";
    ChildProcess run({KRLBAY_PATH, "run", "--machine", (dir / "machine").string(), (dir / "plug.krl").string()},
                     dir / "run.out", dir / "run.err");
    ASSERT_EQ(run.wait_for(30s), 0) << read_file(dir / "run.out") << read_file(dir / "run.err");
  }
  std::filesystem::path dir;
};

TEST_F(UninstallWindows, TheComPortWindowRenumbersAnAdapterAndTheRegistryKeepsIt) {
  prepare_machine();
  // DISPLAY is set before krlbay is launched, so a child that inherits the environment draws on
  // this private server.
  windows_harness::XServer x(dir);
  ::setenv("DISPLAY", x.display().c_str(), 1);
  ChildProcess krlbay({KRLBAY_PATH, "uninstall", "--machine", (dir / "machine").string()}, dir / "krlbay.out",
                      dir / "krlbay.err");

  const auto main = x.find_window("Uninstall Program", 10s);
  ASSERT_TRUE(main) << read_file(dir / "krlbay.err");
  // The comparison result is kept and judged only at the end, so a picture mismatch does not hide
  // the registry check.
  const auto main_differs = x.screenshot_like(dir / "uninstall.png", windows_harness::reference_image("krlbay_uninstall.png"), 3s);
  x.click(*main, 150, 340);  // "  Change   COM Port"
  const auto ports = x.find_window("Change and Remove COM Port Utility", 5s);
  ASSERT_TRUE(ports);
  // Clicks on a window that is still growing could land outside it, so the test waits for the full
  // height first.
  ASSERT_TRUE(x.wait_for_height(*ports, kComPortWindowHeight, 5s));  // the window grows open
  // The list has only COM3, so its first line selects BAY0001; ctrl+a replaces the combo's "COM"
  // text with 7.
  x.click(*ports, 60, 40);             // the list's first line
  x.click(*ports, 300, 55);            // into the combo box's text
  x.key("ctrl+a");
  x.type("7");
  x.click(*ports, 268, 99);  // Change
  const auto question = x.find_window("COM Port Change", 5s);
  ASSERT_TRUE(question);
  x.key_in(*question, "Return");  // OK
  ASSERT_TRUE(x.window_gone("COM Port Change", 5s));
  const auto ports_differ = x.screenshot_like(dir / "changed.png", windows_harness::reference_image("krlbay_com_port.png"), 3s);
  x.click(*ports, 357, 209);  // Exit
  // Exit unloads the COM port window and the uninstall window is shown again, so it is looked up
  // anew by title.
  const auto main_again = x.find_window("Uninstall Program", 5s);  // a new X window
  ASSERT_TRUE(main_again);
  ASSERT_TRUE(x.wait_for_height(*main_again, kUninstallWindowHeight, 5s));
  x.click(*main_again, 440, 340);  // Exit

  ASSERT_EQ(krlbay.wait_for(10s), 0) << read_file(dir / "krlbay.out") << read_file(dir / "krlbay.err");
  const std::string registry = read_file(dir / "machine" / "system.reg");
  const auto instance = registry.find("[HKEY_LOCAL_MACHINE\\Enum\\USB\\VID_0C9E&PID_0200\\BAY0001]");
  ASSERT_NE(instance, std::string::npos) << registry;
  // The key runs to the next section header; for the last section find gives npos, and substr
  // clamps the oversized length to the end of the text.
  const std::string key = registry.substr(instance, registry.find("\n[", instance) - instance);
  EXPECT_NE(key.find("\"PortNumber\"=\"7\""), std::string::npos) << key;
  expect_like(main_differs, "uninstall.png", dir);
  expect_like(ports_differ, "changed.png", dir);
}

}  // namespace
