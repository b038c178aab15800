#include "machine/uninstall_run.h"

#include <exception>
#include <stdexcept>

#include "machine/machine.h"
#include "machine/package.h"
#include "platform/win32/desktop.h"
#include "uninstall/uninstall.h"

namespace machine {

struct UninstallRun::Program {
  explicit Program(win32::Desktop& desktop) : win32(desktop, "UNINSTALL.EXE", kProgramFolder) {}
  win32::DesktopProgram win32;
};

UninstallRun::UninstallRun(Machine& machine)
    : machine_(machine),
      app_(std::make_unique<forms::Application>(
          std::initializer_list<forms::FormModule>{uninstall::Uninstall_Module, uninstall::Form1_Module})),
      program_(std::make_unique<Program>(machine.desktop())) {}

UninstallRun::~UninstallRun() = default;

void UninstallRun::start() {
  act([](forms::Application& app) {
    app.start(uninstall::kStartForm);
    return forms::Outcome::Done;
  });
}

forms::Outcome UninstallRun::act(const std::function<forms::Outcome(forms::Application&)>& action) {
  if (finished_) return forms::Outcome::NoForm;
  machine_.desktop().exit_windows.reset();
  auto outcome = std::make_shared<forms::Outcome>(forms::Outcome::NoForm);
  auto failure = std::make_shared<std::exception_ptr>();
  Program* program = program_.get();
  forms::Application* app = app_.get();
  const bool done = machine_.run("Uninstall", [program, app, action, outcome, failure] {
    win32::ProgramScope scope(program->win32);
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
  if (machine_.desktop().exit_windows) app_->end();
  finish_if_ended();
  return *outcome;
}

void UninstallRun::finish_if_ended() {
  if (!app_->ended() || finished_) return;
  finished_ = true;
  leaks_ = program_->win32.leaks();
  const auto exit_windows = machine_.desktop().exit_windows;
  if (exit_windows && (*exit_windows & 0x2) != 0) {
    machine_.desktop().exit_windows.reset();
    machine_.reboot();
    restarted_ = true;
  }
}

}  // namespace machine
