// A Linux pseudo-terminal whose master side we hold: programs open its slave (/dev/pts/N) as they
// would open a serial device.
//
// We hold the slave open too, as a serial driver holds its device: the master then never hangs
// up between programs (what a program wrote just before it closed can still be read), and the
// terminal can be put back into a clean state for the next program.
#pragma once

#include <termios.h>

#include <string>

#include "platform/sim/file_descriptor.h"

namespace app {

class PseudoTerminal {
 public:
  // Opens a fresh pair, master non-blocking, gives the slave the mode and group of a serial device
  // (0660, group dialout, where there is one) and puts it into a serial device's starting state
  // (raw, 9600 baud 8N1).  Throws std::system_error.
  PseudoTerminal();

  int master() const { return master_.get(); }
  const std::string& slave_path() const { return slave_path_; }
  // The slave's termios as the program on it last set them (read through the master).
  termios attributes() const;
  // Sets the slave's termios (a refused setting put back); false when the terminal refuses.
  bool set_attributes(const termios& attributes);
  // After the last program closed it: what it left unread goes, output stopped by an XOFF goes
  // on, exclusive mode ends, so that the next program finds a port as a real one starts.
  void make_clean();

 private:
  sim::FileDescriptor master_;
  std::string slave_path_;
  sim::FileDescriptor slave_;  // our own hold on the slave
};

}  // namespace app
