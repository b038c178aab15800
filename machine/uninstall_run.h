// The package's program Uninstall running on the machine's desktop, started from its folder:
// each action of a person on its windows runs on a simulated thread of the program, as the
// program's one user-interface thread.  When an action ends with a restart asked for, the program
// ends and the machine restarts.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/forms/driver.h"
#include "platform/forms/forms.h"

namespace win32 {
class Program;
}

namespace machine {

class Machine;

class UninstallRun {
 public:
  explicit UninstallRun(Machine& machine);
  ~UninstallRun();
  UninstallRun(const UninstallRun&) = delete;
  UninstallRun& operator=(const UninstallRun&) = delete;

  // Starts the program: its uninstall window loads and shows, or the program ends at once.
  void start();
  // Does `action` on the program's forms on the program's thread.  Throws std::runtime_error when
  // the action does not finish within a minute of virtual time; whatever the action (or a message
  // box answered for it) throws comes back here.
  forms::Outcome act(const std::function<forms::Outcome(forms::Application&)>& action);

  forms::Application& app() { return *app_; }
  bool ended() const { return app_->ended(); }
  // The program asked for a restart, and the machine restarted.
  bool restarted() const { return restarted_; }
  // What the program still held when it ended, one line each (empty while it runs).
  const std::vector<std::string>& leaks() const { return leaks_; }

 private:
  void finish_if_ended();

  Machine& machine_;
  std::unique_ptr<forms::Application> app_;
  std::unique_ptr<win32::Program> program_;
  bool restarted_ = false;
  bool finished_ = false;
  std::vector<std::string> leaks_;
};

}  // namespace machine
