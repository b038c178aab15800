// An event as a handle holds it: a kernel event that completions set from any context.
#pragma once

#include "platform/win32/handle_table.h"

namespace win32 {

class EventObject final : public HandleObject {
 public:
  EventObject(bool manual_reset, bool initial_state);
  std::string_view kind() const override { return "event handle"; }
  PKEVENT waitable() override { return &event_; }
  void set() { KeSetEvent(&event_, IO_NO_INCREMENT, FALSE); }
  void reset() { KeResetEvent(&event_); }

 private:
  KEVENT event_{};
};

// Waits on a kernel event for up to `milliseconds` (INFINITE: no limit): WAIT_OBJECT_0 or
// WAIT_TIMEOUT.  The calling thread is a program's thread at passive level.
DWORD wait_for(PKEVENT event, DWORD milliseconds);

}  // namespace win32
