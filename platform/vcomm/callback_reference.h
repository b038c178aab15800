// Port callbacks carry a 32-bit reference value instead of an object pointer, so an object that
// receives them registers itself under a number of its own, and the one callback finds it by that
// number.  Numbers are never reused, so a port that calls back after its object went finds nobody.
#pragma once

#include <map>
#include <mutex>

#include "platform/vcomm/vcomm.h"

namespace vcomm {

template <class Owner>
class CallbackReference {
 public:
  explicit CallbackReference(Owner& owner) {
    Registry& all = registry();
    std::lock_guard lock(all.mutex);
    number_ = all.next++;
    all.owners.emplace(number_, &owner);
  }
  ~CallbackReference() {
    Registry& all = registry();
    std::lock_guard lock(all.mutex);
    all.owners.erase(number_);
  }
  CallbackReference(const CallbackReference&) = delete;
  CallbackReference& operator=(const CallbackReference&) = delete;

  ULONG number() const { return number_; }

  // Runs `action` on the owner registered under `number`, if there is one, with the registry
  // locked (so that the owner cannot go meanwhile).
  template <class Action>
  static void with(ULONG number, Action&& action) {
    Registry& all = registry();
    std::lock_guard lock(all.mutex);
    if (auto it = all.owners.find(number); it != all.owners.end()) action(*it->second);
  }
  // The registry's lock, for state of an owner that its callbacks change too.
  static std::unique_lock<std::mutex> lock() { return std::unique_lock(registry().mutex); }

 private:
  struct Registry {
    std::mutex mutex;
    std::map<ULONG, Owner*> owners;
    ULONG next = 1;
  };
  static Registry& registry() {
    static Registry all;
    return all;
  }

  ULONG number_ = 0;
};

}  // namespace vcomm
