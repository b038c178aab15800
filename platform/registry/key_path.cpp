/*
 * Splits a backslash path into a root and key names and checks each against the registry's rules,
 * comparing names with ASCII-only case folding. One private parse routine serves both
 * parse_key_path, which wants the result, and key_path_problem, which wants the reason for a
 * refusal, so the two always agree about a path. The first part is matched against the long root
 * names and then the short forms, and the long form is what gets stored.
 */
#include "platform/registry/key_path.h"

#include <algorithm>
#include <array>
#include <string>

namespace registry {
namespace {

// Only ASCII A to Z change; bytes at or above 0x80 pass through unchanged, so multibyte characters
// are compared byte for byte.
char fold_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

struct RootAlias {
  std::string_view alias;
  std::string_view root;
};

constexpr std::array<RootAlias, 5> kShortForms{{{"HKLM", "HKEY_LOCAL_MACHINE"},
                                                {"HKCU", "HKEY_CURRENT_USER"},
                                                {"HKU", "HKEY_USERS"},
                                                {"HKCR", "HKEY_CLASSES_ROOT"},
                                                {"HKCC", "HKEY_CURRENT_CONFIG"}}};

// Returns a view into the static tables, never into `name`, so a KeyPath root outlives the text it
// was parsed from: "hklm" gives "HKEY_LOCAL_MACHINE".
std::optional<std::string_view> root_of(std::string_view name) {
  for (std::string_view root : root_names())
    if (same_name(name, root)) return root;
  for (const RootAlias& a : kShortForms)
    if (same_name(name, a.alias)) return a.root;
  return std::nullopt;
}

bool valid_key_name(std::string_view name) {
  return !name.empty() && valid_value_name(name) && name.find('\\') == std::string_view::npos;
}

}  // namespace

std::string fold(std::string_view name) {
  std::string out(name);
  std::transform(out.begin(), out.end(), out.begin(), fold_char);
  return out;
}

// The four-iterator std::equal also requires equal lengths, so "HKLM" does not match "HKLMX".
bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return fold_char(x) == fold_char(y); });
}

bool valid_value_name(std::string_view name) {
  return name.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

const std::vector<std::string_view>& root_names() {
  // Sorted without regard to case, like the keys below them.
  static const std::vector<std::string_view> roots{"HKEY_CLASSES_ROOT", "HKEY_CURRENT_CONFIG",
                                                   "HKEY_CURRENT_USER", "HKEY_DYN_DATA",
                                                   "HKEY_LOCAL_MACHINE", "HKEY_USERS"};
  return roots;
}

namespace {

// One reading of a path for both callers: the parsed path, or the reason it is refused.
std::optional<KeyPath> parse(std::string_view path, std::string* problem) {
  const auto refuse = [&](std::string why) -> std::optional<KeyPath> {
    if (problem) *problem = std::move(why);
    return std::nullopt;
  };
  KeyPath out;
  std::size_t start = 0;
  bool first = true;
  while (true) {
    // A trailing or doubled backslash yields an empty part, which valid_key_name then refuses.
    const std::size_t end = path.find('\\', start);
    const std::string_view part =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (first) {
      const auto root = root_of(part);
      if (!root) return refuse("the key path does not start with a root key (HKEY_LOCAL_MACHINE, HKLM, ...)");
      out.root = *root;
      first = false;
    } else {
      if (!valid_key_name(part)) return refuse("a key name is empty or holds a zero byte or a line break");
      if (part.size() > kMaxKeyNameLength)
        return refuse("a key name longer than " + std::to_string(kMaxKeyNameLength) + " characters");
      // Checked before the push, so at most kMaxKeyDepth names are kept and the next name past
      // that is refused.
      if (out.names.size() == kMaxKeyDepth)
        return refuse("a key path deeper than " + std::to_string(kMaxKeyDepth) + " levels");
      out.names.push_back(part);
    }
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

}  // namespace

std::optional<KeyPath> parse_key_path(std::string_view path) { return parse(path, nullptr); }

std::string key_path_problem(std::string_view path) {
  std::string problem;
  parse(path, &problem);
  return problem;
}

}  // namespace registry
