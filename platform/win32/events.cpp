// Events, waits and CloseHandle.
#include "platform/win32/event_object.h"
#include "platform/win32/last_error.h"
#include "platform/win32/program.h"
#include "platform/win32/synch.h"

namespace win32 {
namespace {

// Kernel timeouts count in 100-nanosecond units, so one millisecond is 10,000 of them.
constexpr LONGLONG kTicksPerMillisecond = 10'000;

// Sets ERROR_INVALID_HANDLE both for an unknown handle and for a handle of another kind, since
// find<EventObject> gives null for either.
std::shared_ptr<EventObject> event_of(HANDLE handle) {
  std::shared_ptr<EventObject> event = Program::current().handles().find<EventObject>(handle);
  if (event == nullptr) SetLastError(ERROR_INVALID_HANDLE);
  return event;
}

}  // namespace

EventObject::EventObject(bool manual_reset, bool initial_state) {
  // Manual reset maps to a notification event, which stays signalled until reset; auto reset maps
  // to a synchronization event.
  KeInitializeEvent(&event_, manual_reset ? NotificationEvent : SynchronizationEvent, initial_state ? TRUE : FALSE);
}

DWORD wait_for(PKEVENT event, DWORD milliseconds) {
  LARGE_INTEGER timeout{};
  // A negative value is relative to now; 50 ms becomes -500,000.
  timeout.QuadPart = -static_cast<LONGLONG>(milliseconds) * kTicksPerMillisecond;
  const NTSTATUS status =
      KeWaitForSingleObject(event, UserRequest, UserMode, FALSE, milliseconds == INFINITE ? nullptr : &timeout);
  // Only STATUS_SUCCESS reads as signalled.
  return status == STATUS_SUCCESS ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

}  // namespace win32

using win32::Program;

BOOL CloseHandle(HANDLE hObject) {
  if (Program::current().handles().close(hObject)) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR) {
  // The name and security attributes are ignored; each call makes a new event with its own handle.
  return Program::current().handles().insert(std::make_shared<win32::EventObject>(bManualReset != 0, bInitialState != 0));
}

BOOL SetEvent(HANDLE hEvent) {
  auto event = win32::event_of(hEvent);
  if (event == nullptr) return FALSE;
  event->set();
  return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
  auto event = win32::event_of(hEvent);
  if (event == nullptr) return FALSE;
  event->reset();
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  std::shared_ptr<win32::HandleObject> object = Program::current().handles().find(hHandle);
  // Any kind of handle can be waited on if its object hands out an event; one that does not fails
  // like an unknown handle.
  PKEVENT event = object != nullptr ? object->waitable() : nullptr;
  if (event == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return win32::wait_for(event, dwMilliseconds);
}
