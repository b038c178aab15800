#include "platform/win32/handle_table.h"

#include <utility>

namespace win32 {
namespace {

std::uintptr_t value_of(HANDLE handle) { return reinterpret_cast<std::uintptr_t>(handle); }

}  // namespace

HANDLE HandleTable::insert(std::shared_ptr<HandleObject> object) {
  const std::uintptr_t value = next_;
  next_ += 4;
  ledger_.opened(object->kind());
  objects_.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<HandleObject> HandleTable::find(HANDLE handle) const {
  auto it = objects_.find(value_of(handle));
  return it == objects_.end() ? nullptr : it->second;
}

bool HandleTable::close(HANDLE handle) {
  auto it = objects_.find(value_of(handle));
  if (it == objects_.end()) return false;
  // Out of the table first: a call the close waits for must already see the handle gone.
  std::shared_ptr<HandleObject> object = std::move(it->second);
  objects_.erase(it);
  ledger_.closed(object->kind());
  object->close();
  return true;
}

void HandleTable::close_all() {
  while (!objects_.empty()) close(reinterpret_cast<HANDLE>(objects_.begin()->first));
}

}  // namespace win32
