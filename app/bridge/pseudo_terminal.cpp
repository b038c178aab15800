#include "app/bridge/pseudo_terminal.h"

#include <fcntl.h>
#include <stdlib.h>

#include <array>

#include "app/bridge/terminal_settings.h"
#include "app/bridge/system_failure.h"

namespace app {

PseudoTerminal::PseudoTerminal() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
  if (!master_) throw system_failure("cannot open a pseudo-terminal");
  if (::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0)
    throw system_failure("cannot unlock the pseudo-terminal");
  std::array<char, 128> name{};
  if (::ptsname_r(master_.get(), name.data(), name.size()) != 0)
    throw system_failure("cannot name the pseudo-terminal");
  slave_path_ = name.data();
  termios attributes = this->attributes();
  make_serial_defaults(attributes);
  if (::tcsetattr(master_.get(), TCSANOW, &attributes) != 0)
    throw system_failure("cannot set up " + slave_path_);
}

termios PseudoTerminal::attributes() const {
  termios attributes{};
  // On a master, the terminal calls act on the slave's settings.
  if (::tcgetattr(master_.get(), &attributes) != 0) throw system_failure("cannot read the settings of " + slave_path_);
  return attributes;
}

}  // namespace app
