// A spooler on a small machine of its own (clock, kernel, registry, drive C:), the test monitors'
// libraries in the catalogue with their files in C:\WINDOWS\SYSTEM, and a program "SETUP.EXE"
// that calls the spooler as a program would.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/sim/scheduler.h"
#include "platform/spooler/spooler.h"
#include "platform/win32/desktop.h"
#include "platform/win32/library_catalogue.h"
#include "platform/win32/program.h"
#include "tests/spooler/test_monitor.h"

namespace spooler_test {

inline constexpr const char* kFirstFile = "TESTMON1.DLL";
inline constexpr const char* kSecondFile = "TESTMON2.DLL";
inline constexpr const char* kNoExportFile = "NOEXPORT.DLL";
using First = testmon::TestMonitor<1>;
using Second = testmon::TestMonitor<2>;

// What a spooler call gave: its result and the last error.
using CallResult = std::pair<BOOL, DWORD>;
inline CallResult failed_with(DWORD error) { return {FALSE, error}; }
inline const CallResult kSucceeded{TRUE, ERROR_SUCCESS};

inline testmon::TestPort test_port(std::string name, std::string description) {
  testmon::TestPort port;
  port.name = std::move(name);
  port.description = std::move(description);
  return port;
}

class SpoolerTest : public ::testing::Test {
 protected:
  SpoolerTest()
      : folder_(std::filesystem::temp_directory_path() / ("krl-spooler-" + std::to_string(std::random_device{}()))),
        drives_(folder_ / "drive_c", folder_ / "drive_a"),
        desktop_(registry_, drives_) {
    std::filesystem::create_directories(folder_ / "drive_c" / "WINDOWS" / "SYSTEM");
    kernel_.verifier().set_mode(kernel::Verifier::Mode::Record);
    for (const char* file : {kFirstFile, kSecondFile, kNoExportFile}) drives_.write(std::string("C:\\WINDOWS\\SYSTEM\\") + file, "MZ");
    win32::register_library(first_image_);
    win32::register_library(second_image_);
    win32::register_library(no_export_image_);
    First::state = testmon::MonitorState{};
    Second::state = testmon::MonitorState{};
    First::state.ports = {test_port("TEST1", "First Port"), test_port("TEST2", "Second Port")};
    Second::state.ports = {test_port("OTHER1", "Other Port")};
    Second::state.monitor_name = "Other Monitor";
  }
  ~SpoolerTest() override {
    spooler_.reset();
    setup_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Registers a monitor as a former setup left it, for the spooler to load at its start.
  void register_monitor(const std::string& name, const std::string& driver) {
    registry_.set(std::string("HKEY_LOCAL_MACHINE\\") + spooler::kMonitorsKey + "\\" + name, spooler::kDriverValue,
                  registry::Value::string(driver));
  }

  // Runs `body` on a simulated thread until it ends.
  void run(const std::function<void()>& body, sim::VTime limit = sim::seconds(600)) {
    ASSERT_TRUE(scheduler_.run_thread("test", body, scheduler_.now() + limit)) << "still blocked";
  }
  // Runs `body` as a thread of the program SETUP.EXE.
  void as_setup(const std::function<void()>& body) {
    run([&] {
      win32::Program::Attach attached(*setup_);
      body();
    });
  }
  void start() {
    run([&] { spooler_->start(); });
  }
  void stop() {
    run([&] { spooler_->stop(); });
  }

  // AddMonitorA as setup calls it: the result and the last error.
  CallResult add_monitor(DWORD level, const std::string& name, const std::string& driver) {
    std::string monitor_name = name;
    std::string environment = "Windows 4.0";
    std::string dll = driver;
    MONITOR_INFO_2 info{monitor_name.data(), environment.data(), dll.data()};
    CallResult result;
    as_setup([&] {
      result.first = AddMonitorA(nullptr, level, reinterpret_cast<LPBYTE>(&info));
      result.second = GetLastError();
    });
    return result;
  }

  sim::VTime now() const { return scheduler_.now(); }

  sim::Scheduler scheduler_{1};
  kernel::Kernel kernel_{scheduler_};
  std::filesystem::path folder_;
  registry::Registry registry_;
  win32::Drives drives_;
  win32::Desktop desktop_;
  win32::SystemServices services_{.kernel = &kernel_, .serial_stack = nullptr, .desktop = &desktop_};
  std::unique_ptr<spooler::Spooler> spooler_ = std::make_unique<spooler::Spooler>(services_);
  std::unique_ptr<win32::Program> setup_ = std::make_unique<win32::Program>("SETUP.EXE", services_);
  LIBRARY_IMAGE first_image_ = First::image(kFirstFile);
  LIBRARY_IMAGE second_image_ = Second::image(kSecondFile);
  LIBRARY_IMAGE no_export_image_ = testmon::no_export_image(kNoExportFile);
};

}  // namespace spooler_test
