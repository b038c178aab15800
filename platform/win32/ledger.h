// What a program holds, counted by kind ("device handle", "event handle", "registry key",
// "local block" ...): whatever is still counted when the program ends is a leak, reported to the
// verifier like pool a driver leaves behind at unload.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace win32 {

class Ledger {
 public:
  void opened(std::string_view kind) { ++held_[std::string(kind)]; }
  // Closing what was never opened is the caller's fault; the count never goes below zero.
  void closed(std::string_view kind);
  std::size_t held(std::string_view kind) const;
  // Every kind with something still held, in name order.
  std::map<std::string, std::size_t> holdings() const;

 private:
  std::map<std::string, std::size_t, std::less<>> held_;
};

}  // namespace win32
