#include "platform/kernel/debug_log.h"

#include <algorithm>
#include <iterator>

namespace kernel {

void DebugLog::write(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    open_.append(text.substr(0, end));
    if (end == std::string_view::npos) return;
    end_line();
    text.remove_prefix(end + 1);
  }
}

void DebugLog::flush() { end_line(); }

void DebugLog::keep_at_most(std::size_t count) { kept_ = std::max<std::size_t>(count, 1); }

void DebugLog::end_line() {
  if (open_.empty()) return;
  // Forgetting in blocks of kept_ lines keeps the cost of forgetting at one move per line.
  if (lines_.size() >= 2 * kept_) {
    const auto forgotten = lines_.begin() + static_cast<std::ptrdiff_t>(lines_.size() - kept_);
    // The forgotten lines' memory holds the next ones: a busy log allocates nothing once warm.
    spare_.insert(spare_.end(), std::make_move_iterator(lines_.begin()), std::make_move_iterator(forgotten));
    first_kept_ += static_cast<std::size_t>(forgotten - lines_.begin());
    lines_.erase(lines_.begin(), forgotten);
  }
  lines_.push_back(std::move(open_));
  open_.clear();
  if (!spare_.empty()) {
    open_.swap(spare_.back());
    spare_.pop_back();
    open_.clear();
  }
  for (const auto& listener : listeners_) listener(lines_.back());
}

std::size_t DebugLog::find(std::string_view text, std::size_t from) const {
  for (std::size_t i = std::max(from, first_kept_) - first_kept_; i < lines_.size(); ++i) {
    if (lines_[i].find(text) != std::string::npos) return first_kept_ + i;
  }
  return npos;
}

}  // namespace kernel
