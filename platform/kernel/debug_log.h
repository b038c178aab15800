// The machine's debug log: what DbgPrint and the assertion routine write, split into lines.
//
// Lines are numbered from 0 in the order written.  Only the most recent ones are kept (a bounded
// window), so that a machine that runs for hours or moves gigabytes does not grow without end;
// a reader that must see every line listens as they are written.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kernel {

class DebugLog {
 public:
  using Listener = std::function<void(std::string_view line)>;

  // Far more than any single test or short run writes; bounds a long one.
  static constexpr std::size_t kKeptByDefault = std::size_t{1} << 16;

  // Appends printed text.  A line ends at "\n" or "\r"; empty lines are dropped, so the
  // three-print convention ("PREFIX: ", "message\n", "\r") yields one line "PREFIX: message".
  void write(std::string_view text);
  // Ends a line still open (at shutdown, so that nothing printed is lost).
  void flush();

  // Keeps at least the last `count` lines (at most twice that many; older ones are forgotten).
  void keep_at_most(std::size_t count);
  // The kept lines; the first is line number first_kept().
  const std::vector<std::string>& lines() const { return lines_; }
  std::size_t first_kept() const { return first_kept_; }
  // The number of lines written so far (kept or not): the number the next line gets.
  std::size_t size() const { return first_kept_ + lines_.size(); }
  // Number of the first kept line that contains `text` at or after line `from`, or npos.
  std::size_t find(std::string_view text, std::size_t from = 0) const;
  bool contains(std::string_view text) const { return find(text) != npos; }
  void add_listener(Listener listener) { listeners_.push_back(std::move(listener)); }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  void end_line();
  std::string open_;
  std::vector<std::string> lines_;
  std::vector<std::string> spare_;  // forgotten lines, their buffers kept for new ones
  std::size_t first_kept_ = 0;
  std::size_t kept_ = kKeptByDefault;
  std::vector<Listener> listeners_;
};

}  // namespace kernel
