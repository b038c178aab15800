// Key paths: the root names and their short forms, case folding, and the split into key names.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace registry {

// Names compare as the registry compares them: ASCII letters without regard to case, every other
// byte as it is.
std::string fold(std::string_view name);
bool same_name(std::string_view a, std::string_view b);

// A key or value name the registry file can hold: no zero, no line break (a key name also no
// backslash, and it is never empty).
bool valid_value_name(std::string_view name);

// The system's own limits: deeper paths or longer names are refused, which also bounds the work a
// hostile registry file can ask of a load or a save.
inline constexpr std::size_t kMaxKeyNameLength = 255;
inline constexpr std::size_t kMaxKeyDepth = 512;

struct KeyPath {
  std::string_view root;  // the long form: "HKEY_LOCAL_MACHINE"
  std::vector<std::string_view> names;
};

// nullopt when the path does not start with a root, holds an empty or invalid key name, or passes
// one of the limits above.
std::optional<KeyPath> parse_key_path(std::string_view path);
// Why parse_key_path refuses `path` ("a key name longer than 255 characters"); "" when it does not.
std::string key_path_problem(std::string_view path);

// Every root in the order a registry file lists them.
const std::vector<std::string_view>& root_names();

}  // namespace registry
