// Which adapter `krlbay serial` plugs into the machine, so that a COM number asked for (or the one
// it had last time) is the one it gets.
#pragma once

#include <optional>
#include <string>

namespace machine {
class Machine;
}

namespace app {

struct AdapterChoice {
  std::string name;  // the machine's name for the plugged adapter
  std::string com;   // "COM5"
};

// With a number: the adapter whose registry key already holds it (a demo's, a previous run's), or
// a fresh one given it.  Without: krlbay serial's own adapter, which the port host numbers the
// first time and which keeps its number in the registry after that.  Plugs it in and waits for
// the driver to start it; throws std::runtime_error when it does not start.
AdapterChoice choose_serial_adapter(machine::Machine& m, std::optional<unsigned> com_number);

}  // namespace app
