/*
 * Keeps a program's open registry keys in a map from handle value to path and deleted flag, and
 * counts each open and close in the ledger under one kind. deleted marks keys instead of removing
 * them, so a later lookup still finds the handle and sees that it is stale.
 */
#include "platform/win32/key_table.h"

#include "platform/registry/key_path.h"

namespace win32 {
namespace {

constexpr std::string_view kRegistryKey = "registry key";

}  // namespace

HKEY KeyTable::open(std::string path) {
  // Handle values step by four, as the system's do, and never reach the predefined keys.
  const std::uintptr_t value = next_;
  next_ += 4;
  keys_.emplace(value, OpenKey{std::move(path), false});
  ledger_.opened(kRegistryKey);
  return reinterpret_cast<HKEY>(value);
}

OpenKey* KeyTable::find(HKEY key) {
  const auto it = keys_.find(reinterpret_cast<std::uintptr_t>(key));
  return it == keys_.end() ? nullptr : &it->second;
}

bool KeyTable::close(HKEY key) {
  // erase returns how many entries it removed; zero means the handle was unknown or already
  // closed, and then the ledger is left alone.
  if (keys_.erase(reinterpret_cast<std::uintptr_t>(key)) == 0) return false;
  ledger_.closed(kRegistryKey);
  return true;
}

void KeyTable::clear() {
  // One ledger close for each key before they are forgotten keeps the ledger's count equal to the
  // table's.
  for (std::size_t i = 0; i < keys_.size(); ++i) ledger_.closed(kRegistryKey);
  keys_.clear();
}

void KeyTable::deleted(std::string_view path) {
  const std::string folded = registry::fold(path);
  for (auto& [value, key] : keys_) {
    const std::string open = registry::fold(key.path);
    // Compared folded; the added backslash keeps "...\USB" from matching "...\USBHUB".
    if (open == folded || open.starts_with(folded + "\\")) key.deleted = true;
  }
}

std::vector<std::string> KeyTable::open_paths() const {
  std::vector<std::string> paths;
  for (const auto& [value, key] : keys_) paths.push_back(key.path);
  return paths;
}

}  // namespace win32
