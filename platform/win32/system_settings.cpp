/*
 * Reads the "MAJOR.MINOR.BUILD" version text into its numeric fields and stores the settings'
 * version text in the registry's VersionNumber value.
 */
#include "platform/win32/system_settings.h"

#include <charconv>

namespace win32 {
namespace {

// One decimal field up to `limit`, all of `text`.
std::optional<unsigned> field(std::string_view text, unsigned limit) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars accepts no sign or space, and the end check rejects trailing text: "4a" fails, as
  // does 256 for a field limited to 255.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value > limit) return std::nullopt;
  return value;
}

}  // namespace

std::optional<WindowsVersion> parse_windows_version(std::string_view text) {
  const std::size_t first = text.find('.');
  const std::size_t second = first == std::string_view::npos ? first : text.find('.', first + 1);
  // Fewer than two dots fail here. A third dot falls into the build field and fails there:
  // "4.10.2222.1" gives the build "2222.1".
  if (second == std::string_view::npos) return std::nullopt;
  const auto major = field(text.substr(0, first), 0xFF);
  const auto minor = field(text.substr(first + 1, second - first - 1), 0xFF);
  const auto build = field(text.substr(second + 1), 0x7FFF);
  if (!major || !minor || !build) return std::nullopt;
  return WindowsVersion{static_cast<BYTE>(*major), static_cast<BYTE>(*minor), static_cast<WORD>(*build)};
}

void write_version_number(registry::Registry& registry, const SystemSettings& settings) {
  registry.set(kCurrentVersionKey, kVersionNumberValue, registry::Value::string(settings.version));
}

}  // namespace win32
