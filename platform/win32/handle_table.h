// A program's handle table: one table for every kernel object a program opens through Win32
// (device files, COM ports, events, files on drives ...), each entry typed by what it holds.
//
// A new kind of handle is a class derived from HandleObject in its own file: it names its kind
// (the ledger counts open handles by it), closes itself in close() and, when WaitForSingleObject
// may wait on it, hands out its event.  Calls find it with find<T>(), which also checks the type.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>

#include "platform/win32/ledger.h"
#include "platform/win32/win32_types.h"

namespace win32 {

class HandleObject {
 public:
  virtual ~HandleObject() = default;
  // The ledger's name for this kind of handle ("device handle").
  virtual std::string_view kind() const = 0;
  // CloseHandle, and the end of a program that still holds the handle.  Runs on a simulated
  // thread at passive level and may wait.  Requests still in flight keep what they need alive
  // (they hold the object by shared_ptr), so the object may outlive its handle.
  virtual void close() {}
  // The event WaitForSingleObject waits on, or null when the object cannot be waited on.
  virtual PKEVENT waitable() { return nullptr; }
};

class HandleTable {
 public:
  explicit HandleTable(Ledger& ledger) : ledger_(ledger) {}

  // Enters the object and counts it; the handle values are never reused within a program, so a
  // stale handle fails as invalid instead of reaching a newer object.
  HANDLE insert(std::shared_ptr<HandleObject> object);
  std::shared_ptr<HandleObject> find(HANDLE handle) const;
  // The object behind `handle` when it is a T; null otherwise.
  template <class T>
  std::shared_ptr<T> find(HANDLE handle) const {
    return std::dynamic_pointer_cast<T>(find(handle));
  }
  // Removes the handle, uncounts it and closes the object; false for a handle that is not open.
  bool close(HANDLE handle);
  // Closes every handle still open, oldest first.
  void close_all();
  std::size_t size() const { return objects_.size(); }

 private:
  Ledger& ledger_;
  std::map<std::uintptr_t, std::shared_ptr<HandleObject>> objects_;
  std::uintptr_t next_ = 0x10;  // Win32 handle values are multiples of four
};

}  // namespace win32
