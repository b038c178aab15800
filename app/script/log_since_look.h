// What expect-log looks through: the debug-log lines written since it last looked.  The log keeps
// only a recent window of lines, so these are collected as they are written; only distinct lines
// are kept, because a long stretch between two looks repeats the same few lines (a timer's tick,
// a request for every packet) and expect-log asks only whether one of them contains a text.
#pragma once

#include <memory>
#include <string_view>

namespace kernel {
class DebugLog;
}

namespace app {

class LogSinceLook {
 public:
  // Starts with the lines the log holds now (the machine's boot).
  explicit LogSinceLook(kernel::DebugLog& log);

  // Whether a line written since the previous look contains `text`; starts a new stretch either way.
  bool look_for(std::string_view text);

 private:
  struct Lines;
  std::shared_ptr<Lines> lines_;  // shared with the log's listener, which lives as long as the log
};

}  // namespace app
