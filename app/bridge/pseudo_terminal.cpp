#include "app/bridge/pseudo_terminal.h"

#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <array>

#include "app/bridge/terminal_settings.h"
#include "app/bridge/system_failure.h"

namespace app {
namespace {

// Serial devices belong to this group, so that its members (and programs such as cu that drop to
// a user of their own) may open them.
constexpr const char* kSerialGroup = "dialout";
constexpr mode_t kSerialMode = 0660;

// Without the group, or the right to give it, the terminal stays as the system made it.
void give_serial_ownership(int fd) {
  const group* serial = ::getgrnam(kSerialGroup);
  if (serial != nullptr && ::fchown(fd, static_cast<uid_t>(-1), serial->gr_gid) == 0) ::fchmod(fd, kSerialMode);
}

}  // namespace

PseudoTerminal::PseudoTerminal() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
  if (!master_) throw system_failure("cannot open a pseudo-terminal");
  if (::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0)
    throw system_failure("cannot unlock the pseudo-terminal");
  std::array<char, 128> name{};
  if (::ptsname_r(master_.get(), name.data(), name.size()) != 0)
    throw system_failure("cannot name the pseudo-terminal");
  slave_path_ = name.data();
  slave_ = sim::FileDescriptor(::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!slave_) throw system_failure("cannot open " + slave_path_);
  give_serial_ownership(slave_.get());
  termios attributes = this->attributes();
  make_serial_defaults(attributes);
  if (!set_attributes(attributes)) throw system_failure("cannot set up " + slave_path_);
}

termios PseudoTerminal::attributes() const {
  termios attributes{};
  // On a master, the terminal calls act on the slave's settings.
  if (::tcgetattr(master_.get(), &attributes) != 0) throw system_failure("cannot read the settings of " + slave_path_);
  return attributes;
}

bool PseudoTerminal::set_attributes(const termios& attributes) {
  return ::tcsetattr(slave_.get(), TCSANOW, &attributes) == 0;
}

void PseudoTerminal::make_clean() {
  ::tcflush(slave_.get(), TCIFLUSH);
  ::tcflow(slave_.get(), TCOON);
  ::ioctl(slave_.get(), TIOCNXCL);
}

}  // namespace app
