/*
 * The constructor fills a set with the lines the log holds now and registers a listener that adds
 * each later line. look_for scans the set for the text and then clears it, so each look covers
 * only what was written since the last one, with repeated lines stored once.
 */
#include "app/script/log_since_look.h"

#include <string>
#include <unordered_set>

#include "platform/kernel/debug_log.h"

namespace app {

struct LogSinceLook::Lines {
  std::unordered_set<std::string> distinct;
};

LogSinceLook::LogSinceLook(kernel::DebugLog& log) : lines_(std::make_shared<Lines>()) {
  for (const std::string& line : log.lines()) lines_->distinct.insert(line);
  log.add_listener([lines = lines_](std::string_view line) { lines->distinct.emplace(line); });
}

bool LogSinceLook::look_for(std::string_view text) {
  bool found = false;
  for (const std::string& line : lines_->distinct) {
    if (line.find(text) != std::string::npos) {
      found = true;
      break;
    }
  }
  lines_->distinct.clear();
  return found;
}

}  // namespace app
