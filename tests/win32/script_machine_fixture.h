// A machine in a fresh temporary folder of this process, and scripts run on it as `krlbay run`
// runs them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "app/commands/commands.h"
#include "app/script/runner.h"
#include "app/script/session.h"
#include "machine/machine.h"

namespace win32_test {

class ScriptMachineTest : public ::testing::Test {
 protected:
  explicit ScriptMachineTest(const std::string& name)
      : folder_(std::filesystem::temp_directory_path() / ("krl-" + name + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(folder_);
    machine::MachineOptions options;
    options.folder = folder_;
    machine_ = std::make_unique<machine::Machine>(options);
  }
  ~ScriptMachineTest() override {
    machine_.reset();
    std::filesystem::remove_all(folder_);
  }

  // Runs the script; returns its output.  What it left running is ended; the machine runs on.
  std::string run_script(const std::string& script, int expected_status = 0) {
    std::istringstream in(script);
    std::ostringstream out;
    app::Session session(machine_.get(), 1);
    EXPECT_EQ(app::run_script(in, app::script_commands(), session, out), expected_status) << out.str();
    app::finish_session(session);
    return out.str();
  }

  std::filesystem::path folder_;
  std::unique_ptr<machine::Machine> machine_;
};

}  // namespace win32_test
