// Lines and fields of a text file, as the program's runtime reads them.
#include "platform/win32/file_api.h"

namespace win32 {
namespace {

bool line_end(char c) { return c == '\r' || c == '\n'; }

// Steps over one line end at `i` (CR LF counts as one).
std::size_t past_line_end(const std::string& text, std::size_t i) {
  if (i >= text.size()) return i;
  if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') return i + 2;
  return i + 1;
}

}  // namespace

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size() && !line_end(text[end])) ++end;
    lines.push_back(text.substr(start, end - start));
    start = past_line_end(text, end);
  }
  return lines;
}

std::vector<std::string> split_fields(const std::string& text) {
  std::vector<std::string> fields;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::string field;
    if (i < text.size() && text[i] == '"') {
      const std::size_t close = text.find('"', i + 1);
      const std::size_t end = close == std::string::npos ? text.size() : close;
      field = text.substr(i + 1, end - i - 1);
      i = close == std::string::npos ? text.size() : close + 1;
      // Whatever follows the closing quote up to the next separator is not part of the field.
      while (i < text.size() && text[i] != ',' && !line_end(text[i])) ++i;
    } else {
      const std::size_t start = i;
      while (i < text.size() && text[i] != ',' && !line_end(text[i])) ++i;
      field = text.substr(start, i - start);
      while (!field.empty() && (field.back() == ' ' || field.back() == '\t')) field.pop_back();
    }
    fields.push_back(std::move(field));
    if (i < text.size()) i = text[i] == ',' ? i + 1 : past_line_end(text, i);
  }
  return fields;
}

}  // namespace win32
