// A named pipe through which scripts drive the modem lines that the far end shows the adapter
// (a pseudo-terminal or a TCP connection carries bytes only): each line written to it is one
// command, "dcd on", "dsr off", "cts on", "ri on" and the like.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/bridge/line_bridge.h"
#include "platform/sim/file_descriptor.h"
#include "platform/sim/outside_world.h"

namespace app {

class LineControl {
 public:
  // Makes the pipe at `path` (an old pipe there is replaced; anything else is refused with
  // std::runtime_error) and carries out what is written to it on `line`.
  LineControl(sim::OutsideWorld& outside, std::filesystem::path path, LineBridge& line, Say say);
  ~LineControl();
  LineControl(const LineControl&) = delete;
  LineControl& operator=(const LineControl&) = delete;

 private:
  void readable();
  void carry_out(const std::string& command);

  sim::OutsideWorld& outside_;
  std::filesystem::path path_;
  LineBridge& line_;
  Say say_;
  sim::FileDescriptor pipe_;
  std::optional<sim::OutsideWorld::WatchId> watch_;
  std::string partial_;  // a command not yet ended by a line break
};

}  // namespace app
