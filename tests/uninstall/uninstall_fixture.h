// The program Uninstall on a fresh machine, driven as a person drives it, with the message boxes
// answered from a queue the test fills.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "tests/machine/fresh_machine.h"
#include "machine/uninstall_run.h"
#include "platform/forms/driver.h"
#include "platform/win32/desktop.h"
#include "platform/win32/user_api.h"

namespace uninstall_test {

// Every registry path that the helpers take is relative to this root.
inline constexpr const char* kHklm = "HKEY_LOCAL_MACHINE\\";

class UninstallTest : public ::testing::Test {
 protected:
  // Each test gets its own folder, named from the process id and the test name, so separate test
  // processes do not share files.
  UninstallTest()
      : folder_(std::filesystem::temp_directory_path() /
                ("krl-uninstall-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        machine_(machine_test::fresh_machine_options(folder_)) {
    // Every box is recorded before it is answered, and answers are used in the order the boxes
    // appear. An unexpected box fails the test but still gets IDCANCEL so the program can go on.
    machine_.desktop().message_box = [this](const win32::MessageBoxCall& box) {
      boxes_.push_back(box);
      if (answers_.empty()) {
        ADD_FAILURE() << "no answer for the box \"" << box.text << "\"";
        return IDCANCEL;
      }
      const int answer = answers_.front();
      answers_.pop_front();
      return answer;
    };
  }
  ~UninstallTest() override {
    // A run that is still going is ended first, so the leak check sees the program's final state.
    if (run_ && !run_->ended()) act([](forms::Application& app) {
        app.end();
        return forms::Outcome::Done;
      });
    if (run_) {
      // The streamed message is evaluated only when the check fails, so front() is never called on
      // an empty list.
      EXPECT_TRUE(run_->leaks().empty()) << run_->leaks().front();
    }
    // Every queued answer must have been used by some box.
    EXPECT_TRUE(answers_.empty()) << "answers left over";
    // The run is destroyed before the machine shuts down, because it was built on machine_.
    run_.reset();
    machine_.shut_down();
    std::filesystem::remove_all(folder_);
  }

  void install(const std::vector<std::string>& models = {"0200", "0210", "0300"}) { machine_.install_package(models); }
  void plug(std::uint16_t product_id, const std::string& instance, const std::string& port_number = "") {
    machine::SerialAdapterOptions o;
    o.product_id = product_id;
    o.instance = instance;
    // An empty number leaves port_number at its default.
    if (!port_number.empty()) o.port_number = port_number;
    // The ASSERT returns only from plug, so the calling test goes on after a failure.
    ASSERT_TRUE(machine_.run("plug", [&] { machine_.plug_serial(o); }));
  }

  void start() {
    // This replaces any earlier run, which is destroyed here.
    run_ = std::make_unique<machine::UninstallRun>(machine_);
    run_->start();
  }
  forms::Outcome act(const std::function<forms::Outcome(forms::Application&)>& action) { return run_->act(action); }
  forms::Outcome click(const std::string& name) {
    return act([name](forms::Application& app) { return forms::click(app, name); });
  }
  forms::Outcome check(const std::string& name) {
    return act([name](forms::Application& app) { return forms::check(app, name, true); });
  }
  forms::Outcome type(const std::string& name, const std::string& text) {
    return act([name, text](forms::Application& app) { return forms::type(app, name, text); });
  }
  forms::Outcome select(const std::string& name, int line) {
    return act([name, line](forms::Application& app) { return forms::select(app, name, line); });
  }
  std::string shown() const { return forms::describe_shown(run_->app()); }
  forms::Control& control(const std::string& form, const std::string& name) {
    return run_->app().form(form).control(name);
  }

  // Answers are appended, so they can be queued across several calls.
  void answer(std::initializer_list<int> answers) { answers_.insert(answers_.end(), answers); }
  bool key(const std::string& path) { return machine_.registry().key_exists(kHklm + path); }
  std::string value(const std::string& path, const std::string& name) {
    const auto v = machine_.registry().get(kHklm + path, name);
    // "(none)" means the value is absent, and "?" means it exists but is not a string.
    return v ? v->as_string().value_or("?") : "(none)";
  }
  void set(const std::string& path, const std::string& name, const std::string& text) {
    machine_.registry().set(kHklm + path, name, registry::Value::string(text));
  }
  bool file(const std::string& path) { return machine_.drives().file_exists(path); }
  void write(const std::string& path, const std::string& bytes) { ASSERT_TRUE(machine_.drives().write(path, bytes)); }

  // Declared before machine_ because members are built in declaration order and machine_ is made
  // from folder_.
  std::filesystem::path folder_;
  machine::Machine machine_;
  std::unique_ptr<machine::UninstallRun> run_;
  std::deque<int> answers_;
  std::vector<win32::MessageBoxCall> boxes_;
};

}  // namespace uninstall_test
