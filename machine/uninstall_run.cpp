/*
 * Runs the uninstall program on the simulated machine one action at a time. Each act runs a
 * callback against the forms application on a simulated thread attached to the program, allows it
 * 60 seconds of virtual time, and returns its outcome. Exceptions from the action are carried out
 * of the thread and rethrown to the caller, except ThreadKilled. After each action,
 * finish_if_ended checks whether the application has ended. The first time it has, it records
 * leaks, ends the program, and may reboot the machine. From then on act does nothing and returns
 * NoForm.
 */
#include "machine/uninstall_run.h"

#include <exception>
#include <stdexcept>

#include "machine/machine.h"
#include "machine/package.h"
#include "platform/win32/desktop.h"
#include "platform/win32/program.h"
#include "uninstall/uninstall.h"

namespace machine {

namespace {

constexpr const char* kProgramName = "UNINSTALL.EXE";

}  // namespace

UninstallRun::UninstallRun(Machine& machine)
    : machine_(machine),
      app_(std::make_unique<forms::Application>(
          std::initializer_list<forms::FormModule>{uninstall::Uninstall_Module, uninstall::Form1_Module})),
      program_(std::make_unique<win32::Program>(
          kProgramName, win32::SystemServices{.kernel = &machine.kernel(), .serial_stack = &machine.serial_stack(), .desktop = &machine.desktop()})) {
  // Started from its folder, where its data file and picture are.
  program_->part<win32::DesktopProgram>().set_current_directory(kProgramFolder);
}

UninstallRun::~UninstallRun() = default;

void UninstallRun::start() {
  act([](forms::Application& app) {
    app.start(uninstall::kStartForm);
    return forms::Outcome::Done;
  });
}

forms::Outcome UninstallRun::act(const std::function<forms::Outcome(forms::Application&)>& action) {
  if (finished_) return forms::Outcome::NoForm;
  // Cleared first so that an exit request seen afterwards is one this action made.
  machine_.desktop().exit_windows.reset();
  // Held through shared_ptr so the lambda's copies and this call see the same values after the
  // thread runs.
  auto outcome = std::make_shared<forms::Outcome>(forms::Outcome::NoForm);
  auto failure = std::make_shared<std::exception_ptr>();
  win32::Program* program = program_.get();
  forms::Application* app = app_.get();
  const bool done = machine_.run("Uninstall", [program, app, action, outcome, failure] {
    win32::Program::Attach attached(*program);
    try {
      *outcome = action(*app);
    } catch (const sim::ThreadKilled&) {
      throw;
    } catch (...) {
      *failure = std::current_exception();
    }
  }, sim::seconds(60));
  if (!done) throw std::runtime_error("the program did not finish its action within 60s of virtual time");
  if (*failure) std::rethrow_exception(*failure);
  // An exit request made during the action ends the application, which finish_if_ended then
  // handles.
  if (machine_.desktop().exit_windows) app_->end();
  finish_if_ended();
  return *outcome;
}

void UninstallRun::finish_if_ended() {
  if (!app_->ended() || finished_) return;
  finished_ = true;
  // Each kind the program still holds becomes one leak line, such as "2 <kind> left open".
  for (const auto& [kind, count] : program_->ledger().holdings()) {
    leaks_.push_back(std::to_string(count) + " " + kind + " left open");
  }
  // The program's end reports what it still holds to the verifier.
  win32::Program* program = program_.get();
  machine_.run("end of Uninstall", [program] { program->end(); });
  const auto exit_windows = machine_.desktop().exit_windows;
  // Only a request with bit 0x2 set reboots; it is cleared first so a later check does not see it
  // again.
  if (exit_windows && (*exit_windows & 0x2) != 0) {
    machine_.desktop().exit_windows.reset();
    machine_.reboot();
    restarted_ = true;
  }
}

}  // namespace machine
