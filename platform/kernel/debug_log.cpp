#include "platform/kernel/debug_log.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace kernel {
namespace {

// Where the first line end in `text` is (text.end() when there is none).  A plain loop the
// compiler keeps inline: every print passes through it.
const char* line_end(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end && *p != '\n' && *p != '\r') ++p;
  return p;
}

void append_text(std::string_view data, std::string& out) { out.append(data); }

}  // namespace

void TextShape::add(std::string_view text) {
  for (;;) {
    const auto end = line_end(text);
    if (end != text.begin()) add_visible();
    if (end == text.end()) return;
    if (breaks_ && tail_) ++inner_lines_;
    breaks_ = true;
    tail_ = false;
    text.remove_prefix(static_cast<std::size_t>(end - text.begin()) + 1);
  }
}

void TextShape::add_visible() { (breaks_ ? tail_ : head_) = true; }

void DebugLog::write(std::string_view text) {
  TextShape shape;
  shape.add(text);
  write_later(&append_text, text, shape);
}

void DebugLog::write_later(Render render, std::string_view data, const TextShape& shape) {
  const bool has_text = shape.head_ || shape.tail_ || shape.inner_lines_ != 0;
  // Only line ends, and no line open: the text would change nothing.
  if (!has_text && !(shape.breaks_ && open_has_text_)) return;
  const EntryHeader header{render, written_, open_has_text_};
  unread_.push(std::string_view(reinterpret_cast<const char*>(&header), sizeof header), data);
  if (!shape.breaks_) {
    open_has_text_ = open_has_text_ || shape.head_;
    return;
  }
  if (open_has_text_ || shape.head_) count_line_end();
  for (std::size_t i = 0; i < shape.inner_lines_; ++i) count_line_end();
  open_has_text_ = shape.tail_;
  if (!listeners_.empty()) format_unread();
}

void DebugLog::flush() { write("\n"); }

void DebugLog::keep_at_most(std::size_t count) { kept_ = std::max<std::size_t>(count, 1); }

const std::vector<std::string>& DebugLog::lines() const {
  format_unread();
  return formatted_.lines;
}

std::size_t DebugLog::find(std::string_view text, std::size_t from) const {
  format_unread();
  const std::vector<std::string>& kept = formatted_.lines;
  for (std::size_t i = std::max(from, first_kept_) - first_kept_; i < kept.size(); ++i) {
    if (kept[i].find(text) != std::string::npos) return first_kept_ + i;
  }
  return npos;
}

void DebugLog::add_listener(Listener listener) {
  // Lines ended before now are not this listener's to hear.
  format_unread();
  listeners_.push_back(std::move(listener));
}

void DebugLog::count_line_end() {
  // Forgetting in blocks of kept_ lines keeps the cost of forgetting at one move per line.
  if (written_ - first_kept_ >= 2 * kept_) {
    first_kept_ = written_ - kept_;
    // A listener hears every line, so while there is one, every entry is formatted.
    if (listeners_.empty()) forget_unread_entries();
  }
  ++written_;
}

// Entries whose text lies wholly in forgotten lines go unformatted.
void DebugLog::forget_unread_entries() {
  if (unread_.empty()) return;
  bool forgot = false;
  for (auto next = unread_.second(); next && header_of(*next).line < first_kept_; next = unread_.second()) {
    unread_.pop();
    forgot = true;
  }
  if (!forgot) return;
  // The first entry left starts in a forgotten line: only whether that line has characters yet
  // matters, for where it ends.
  const EntryHeader first = header_of(unread_.front());
  formatted_.line = first.line;
  formatted_.open_has_text = first.line_open;
  formatted_.open.clear();
}

DebugLog::EntryHeader DebugLog::header_of(std::string_view entry) {
  EntryHeader header;
  std::memcpy(&header, entry.data(), sizeof header);
  return header;
}

void DebugLog::format_unread() const {
  // A listener that reads the log sees it as far as the line it is told of.
  if (formatting_) return;
  formatting_ = true;
  Formatted& f = formatted_;
  if (f.first < first_kept_) {
    const auto forgotten = f.lines.begin() + static_cast<std::ptrdiff_t>(std::min(f.lines.size(), first_kept_ - f.first));
    // The forgotten lines' memory holds the next ones.
    f.spare.insert(f.spare.end(), std::make_move_iterator(f.lines.begin()), std::make_move_iterator(forgotten));
    f.lines.erase(f.lines.begin(), forgotten);
    f.first = first_kept_;
  }
  while (!unread_.empty()) {
    const std::string_view entry = unread_.front();
    const EntryHeader header = header_of(entry);
    f.entry_text.clear();
    header.render(entry.substr(sizeof header), f.entry_text);
    unread_.pop();
    take_text(f.entry_text);
  }
  formatting_ = false;
}

void DebugLog::take_text(std::string_view text) const {
  Formatted& f = formatted_;
  for (;;) {
    const auto end = line_end(text);
    const std::string_view characters(text.begin(), end);
    if (!characters.empty()) {
      f.open_has_text = true;
      if (f.line >= first_kept_ || !listeners_.empty()) f.open.append(characters);
    }
    if (end == text.end()) return;
    if (f.open_has_text) end_formatted_line();
    text.remove_prefix(characters.size() + 1);
  }
}

void DebugLog::end_formatted_line() const {
  Formatted& f = formatted_;
  if (f.line >= first_kept_) {
    f.lines.push_back(std::move(f.open));
    f.open.clear();
    if (!f.spare.empty()) {
      f.open.swap(f.spare.back());
      f.spare.pop_back();
      f.open.clear();
    }
    for (const auto& listener : listeners_) listener(f.lines.back());
  } else {
    for (const auto& listener : listeners_) listener(f.open);
    f.open.clear();
  }
  f.open_has_text = false;
  ++f.line;
}

}  // namespace kernel
