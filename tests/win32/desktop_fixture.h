// A desktop on a fresh temporary machine folder, with one program whose thread is the test's.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/registry/registry.h"
#include "platform/sim/scheduler.h"
#include "platform/win32/desktop.h"
#include "platform/win32/program.h"

namespace win32_test {

// Gives each test its own temporary folder holding drives C: and A:, a registry, and a desktop
// built on them, plus one program whose only service is that desktop; the test's thread is
// attached to the program for the whole test, and the folder is removed afterwards.
class DesktopTest : public ::testing::Test {
 protected:
  // Members are built in declaration order: folder_ before drives_, drives_ before desktop_,
  // desktop_ before program_, and attach_ last, so each gets an object already built.
  DesktopTest()
      : folder_(std::filesystem::temp_directory_path() /
                ("krl-win32-" + std::to_string(std::random_device{}()))),
        drives_(folder_ / "drive_c", folder_ / "drive_a"),
        desktop_(registry_, drives_),
        program_("TEST.EXE", win32::SystemServices{.kernel = nullptr, .serial_stack = nullptr, .desktop = &desktop_}),
        attach_(program_) {
    part().set_current_directory("C:\\Program Files\\BAYMATE");
    std::filesystem::create_directories(folder_ / "drive_c" / "Program Files" / "BAYMATE");
    std::filesystem::create_directories(folder_ / "drive_c" / "WINDOWS" / "TEMP");
  }
  ~DesktopTest() override {
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    std::filesystem::remove_all(folder_, ignored);
  }

  // Writes a host file below drive C:'s folder ("WINDOWS/INF/A.INF").
  void put(const std::string& relative, const std::string& bytes) {
    // The relative path is joined below the drive_c folder, and its missing parent folders are
    // made first.
    const std::filesystem::path file = folder_ / "drive_c" / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }

  win32::DesktopProgram& part() { return program_.part<win32::DesktopProgram>(); }
  // Counts the "registry key" entries the program's ledger holds.
  std::size_t keys_held() { return program_.ledger().held("registry key"); }

  sim::Scheduler scheduler_{1};
  std::filesystem::path folder_;
  registry::Registry registry_;
  win32::Drives drives_;
  win32::Desktop desktop_;
  win32::Program program_;
  win32::Program::Attach attach_;  // the test's own thread is the program's
};

}  // namespace win32_test
