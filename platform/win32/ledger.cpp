/*
 * Counts by kind in one map. closed keeps an entry at zero, so holdings filters those out, and
 * held reports 0 for a kind never opened.
 */
#include "platform/win32/ledger.h"

namespace win32 {

void Ledger::closed(std::string_view kind) {
  auto it = held_.find(kind);
  if (it != held_.end() && it->second > 0) --it->second;
}

std::size_t Ledger::held(std::string_view kind) const {
  auto it = held_.find(kind);
  return it == held_.end() ? 0 : it->second;
}

std::map<std::string, std::size_t> Ledger::holdings() const {
  std::map<std::string, std::size_t> out;
  for (const auto& [kind, count] : held_) {
    if (count > 0) out.emplace(kind, count);
  }
  return out;
}

}  // namespace win32
