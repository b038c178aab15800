#include "platform/kernel/debug_log.h"

#include <algorithm>

namespace kernel {

void DebugLog::write(std::string_view text) {
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      end_line();
    } else {
      open_.push_back(c);
    }
  }
}

void DebugLog::flush() { end_line(); }

void DebugLog::keep_at_most(std::size_t count) { kept_ = std::max<std::size_t>(count, 1); }

void DebugLog::end_line() {
  if (open_.empty()) return;
  // Forgetting in blocks of kept_ lines keeps the cost of forgetting at one move per line.
  if (lines_.size() >= 2 * kept_) {
    const std::size_t forgotten = lines_.size() - kept_;
    lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(forgotten));
    first_kept_ += forgotten;
  }
  lines_.push_back(std::move(open_));
  open_.clear();
  for (const auto& listener : listeners_) listener(lines_.back());
}

std::size_t DebugLog::find(std::string_view text, std::size_t from) const {
  for (std::size_t i = std::max(from, first_kept_) - first_kept_; i < lines_.size(); ++i) {
    if (lines_[i].find(text) != std::string::npos) return first_kept_ + i;
  }
  return npos;
}

}  // namespace kernel
