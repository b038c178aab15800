// What a script's commands share while it runs: the machine, the run's random bytes, the
// position of expect-log in the debug log and the COM port the port commands act on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/script/log_since_look.h"
#include "app/script/random.h"

namespace machine {
class Machine;
}

namespace app {

struct PortSession;     // app/commands/port_ops.h
struct DevSession;      // app/commands/dev_session.h
struct DesktopSession;  // app/commands/desktop_session.h

class Session {
 public:
  Session(machine::Machine* machine, std::uint64_t seed) : machine_(machine), random_(seed), seed_(seed) {}

  // Throws ScriptError when the session runs without a machine.
  machine::Machine& machine();
  Random& random() { return random_; }
  std::uint64_t seed() const { return seed_; }

  // The debug-log lines written since the previous expect-log; made by whoever runs a script on
  // the machine before the first command (else by the first expect-log, from the lines the log
  // still holds).
  std::unique_ptr<LogSinceLook> log_since_expect;
  // Serial adapters plugged so far, for their default names s1, s2, ...
  unsigned serial_adapters_plugged = 0;
  // Printer bridges plugged so far, for their default names p1, p2, ...
  unsigned bridges_plugged = 0;
  // The COM port the port commands act on and their notification recorder; made on first use.
  std::shared_ptr<PortSession> port;
  // The program the dev commands run as; made on first use.
  std::shared_ptr<DevSession> dev;
  // Message boxes and the program Uninstall; made on first use.
  std::shared_ptr<DesktopSession> desktop;
  // Run when the script has no more lines; each throws ScriptError for what the script left
  // undone (answers never used).
  std::vector<std::function<void()>> end_of_script_checks;

  // Commands that `after` runs in the background, on threads of their own that may outlive the
  // script: where their result lines go, the first that could not be carried out, and whether the
  // script has ended (a command not yet due then never runs).
  struct Background {
    std::ostream* out = nullptr;
    std::optional<std::string> error;
    bool over = false;
  };
  std::shared_ptr<Background> background = std::make_shared<Background>();

 private:
  machine::Machine* machine_;
  Random random_;
  std::uint64_t seed_;
};

}  // namespace app
