// A Linux pseudo-terminal whose master side we hold: programs open its slave (/dev/pts/N) as they
// would open a serial device.
#pragma once

#include <termios.h>

#include <string>

#include "platform/sim/file_descriptor.h"

namespace app {

class PseudoTerminal {
 public:
  // Opens a fresh pair, master non-blocking, and puts the slave into a serial device's starting
  // state (raw, 9600 baud 8N1).  Throws std::system_error.
  PseudoTerminal();

  int master() const { return master_.get(); }
  const std::string& slave_path() const { return slave_path_; }
  // The slave's termios as the program on it last set them (read through the master).
  termios attributes() const;

 private:
  sim::FileDescriptor master_;
  std::string slave_path_;
};

}  // namespace app
