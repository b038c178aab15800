// A desktop on a fresh temporary machine folder, with one program running on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/registry/registry.h"
#include "platform/win32/desktop.h"

namespace win32_test {

class DesktopTest : public ::testing::Test {
 protected:
  DesktopTest()
      : folder_(std::filesystem::temp_directory_path() /
                ("krl-win32-" + std::to_string(std::random_device{}()))),
        drives_(folder_ / "drive_c", folder_ / "drive_a"),
        desktop_(registry_, drives_),
        program_(desktop_, "TEST.EXE", "C:\\Program Files\\BAYMATE"),
        scope_(program_) {
    std::filesystem::create_directories(folder_ / "drive_c" / "Program Files" / "BAYMATE");
    std::filesystem::create_directories(folder_ / "drive_c" / "WINDOWS" / "TEMP");
  }
  ~DesktopTest() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Writes a host file below drive C:'s folder ("WINDOWS/INF/A.INF").
  void put(const std::string& relative, const std::string& bytes) {
    const std::filesystem::path file = folder_ / "drive_c" / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }

  std::filesystem::path folder_;
  registry::Registry registry_;
  win32::Drives drives_;
  win32::Desktop desktop_;
  win32::DesktopProgram program_;
  win32::ProgramScope scope_;
};

}  // namespace win32_test
