// A client of the serial stack that records the callbacks a port delivers.
#pragma once

#include <vector>

#include "platform/vcomm/callback_reference.h"
#include "platform/vcomm/vcomm.h"

namespace vcomm {

struct Notification {
  ULONG code;    // CN_RECEIVE, CN_TRANSMIT or CN_EVENT
  ULONG events;  // the port's event word at the time of the call
  bool operator==(const Notification&) const = default;
};

class NotificationRecorder {
 public:
  NotificationRecorder() = default;
  NotificationRecorder(const NotificationRecorder&) = delete;
  NotificationRecorder& operator=(const NotificationRecorder&) = delete;

  // A PortNotifyProc: records the call with the recorder registered under `reference`.
  static void callback(_PORTDATA* port, ULONG reference, ULONG code, ULONG events);
  ULONG reference() const { return reference_.number(); }
  // What was delivered since the last call, oldest first.
  std::vector<Notification> take();

 private:
  std::vector<Notification> delivered_;
  // Last, so that callbacks find it only once the rest is there, and no longer as it goes.
  CallbackReference<NotificationRecorder> reference_{*this};
};

}  // namespace vcomm
