// The machine's debug log: what DbgPrint and the assertion routine write, split into lines.
//
// Lines are numbered from 0 in the order written.  Only the most recent ones are kept (a bounded
// window), so that a machine that runs for hours or moves gigabytes does not grow without end;
// a reader that must see every line listens as they are written.
//
// A busy driver prints far more than anybody reads, so a print is kept as data (its format and
// argument values) and its text is made only when somebody reads the log.  Where its text ends
// lines is known at once, so that lines are numbered as they are written; prints whose lines have
// left the window before anybody read them are forgotten without ever being formatted.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/record_queue.h"

namespace kernel {

// Where a piece of printed text ends lines, without the text itself: enough to number the lines
// before the text exists.  A line ends at "\n" or "\r"; an empty line is no line.
class TextShape {
 public:
  // Text that is known now.
  void add(std::string_view text);
  // At least one character, none of which ends a line.
  void add_visible();

 private:
  friend class DebugLog;
  bool breaks_ = false;         // some character ends a line
  bool head_ = false;           // characters before the first line end
  std::size_t inner_lines_ = 0;  // non-empty lines between the first line end and the last
  bool tail_ = false;           // characters after the last line end
};

class DebugLog {
 public:
  using Listener = std::function<void(std::string_view line)>;
  // Makes the text of an entry from the data it was written with, appending it to `out`.
  using Render = void (*)(std::string_view data, std::string& out);

  // Far more than any single test or short run writes; bounds a long one.
  static constexpr std::size_t kKeptByDefault = std::size_t{1} << 16;

  // Appends printed text.  A line ends at "\n" or "\r"; empty lines are dropped, so the
  // three-print convention ("PREFIX: ", "message\n", "\r") yields one line "PREFIX: message".
  void write(std::string_view text);
  // Appends text to be made later: render(data) is the text, `shape` tells where it ends lines.
  // The data is copied; a listener hears the lines before this returns.
  void write_later(Render render, std::string_view data, const TextShape& shape);
  // Ends a line still open (at shutdown, so that nothing printed is lost).
  void flush();

  // Keeps at least the last `count` lines (at most twice that many; older ones are forgotten).
  void keep_at_most(std::size_t count);
  // The kept lines; the first is line number first_kept().
  const std::vector<std::string>& lines() const;
  std::size_t first_kept() const { return first_kept_; }
  // The number of lines written so far (kept or not): the number the next line gets.
  std::size_t size() const { return written_; }
  // Number of the first kept line that contains `text` at or after line `from`, or npos.
  std::size_t find(std::string_view text, std::size_t from = 0) const;
  bool contains(std::string_view text) const { return find(text) != npos; }
  // The listener hears every line ended from now on.
  void add_listener(Listener listener);

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  struct EntryHeader {
    Render render;
    std::size_t line;  // the number of the line its text starts in
    bool line_open;    // that line had characters already
  };
  // What has been formatted so far.
  struct Formatted {
    std::vector<std::string> lines;  // kept lines, from number `first`
    std::size_t first = 0;
    std::vector<std::string> spare;  // forgotten lines, their buffers kept for new ones
    std::string open;                // the open line's text so far
    bool open_has_text = false;
    std::size_t line = 0;            // the open line's number
    std::string entry_text;          // one entry's text, reused
  };

  void count_line_end();
  void forget_unread_entries();
  static EntryHeader header_of(std::string_view entry);
  // Formats every unread entry (telling listeners of the lines they end).
  void format_unread() const;
  void take_text(std::string_view text) const;
  void end_formatted_line() const;

  // Counted as written, whether formatted or not.
  std::size_t written_ = 0;
  std::size_t first_kept_ = 0;
  bool open_has_text_ = false;
  std::size_t kept_ = kKeptByDefault;

  // Entries written and not yet formatted: a header, then the data.
  mutable RecordQueue unread_;
  mutable Formatted formatted_;
  mutable bool formatting_ = false;
  std::vector<Listener> listeners_;
};

}  // namespace kernel
