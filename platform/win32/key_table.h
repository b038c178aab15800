// The registry keys one program holds open, by handle.  A handle names its key by path; a key
// deleted while open leaves its handles dangling (ERROR_KEY_DELETED), as on the system.  Each open
// key counts in the program's ledger as a "registry key".
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/ledger.h"
#include "platform/win32/user_types.h"

namespace win32 {

struct OpenKey {
  std::string path;  // "HKEY_LOCAL_MACHINE\Enum\USB"
  bool deleted = false;
};

class KeyTable {
 public:
  explicit KeyTable(Ledger& ledger) : ledger_(ledger) {}
  HKEY open(std::string path);
  // Null for a handle this table did not give out or that was closed.
  OpenKey* find(HKEY key);
  bool close(HKEY key);
  // The key at `path` and everything below it were deleted.
  void deleted(std::string_view path);
  std::size_t count() const { return keys_.size(); }
  std::vector<std::string> open_paths() const;
  // Forgets every key (the program ended).
  void clear();

 private:
  Ledger& ledger_;
  std::map<std::uintptr_t, OpenKey> keys_;
  std::uintptr_t next_ = 0x100;
};

}  // namespace win32
