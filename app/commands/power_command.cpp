// power sleep|wake: the system sleeps (every device stack asked first, the first refusal stopping
// it) or wakes.
#include "app/commands/commands.h"
#include "app/commands/machine_thread.h"
#include "app/script/format.h"
#include "app/script/session.h"
#include "machine/machine.h"

namespace app {
namespace {

Action power_command(Session& session, Arguments& args) {
  const bool sleep = parse_choice(args.positional(0, "power action"), "power action", {"sleep", "wake"}) == 0;
  return [&session, sleep] {
    machine::Machine& m = session.machine();
    const NTSTATUS status = compute_on_machine<NTSTATUS>(session, sleep ? "power sleep" : "power wake", [&m, sleep] {
      return sleep ? m.kernel().sleep_system() : m.kernel().wake_system();
    });
    return "status=" + hex8(static_cast<std::uint32_t>(status));
  };
}

}  // namespace

void add_power_command(CommandTable& table) { table.add({"power", "power sleep|wake", power_command}); }

}  // namespace app
