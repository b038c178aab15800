/*
 * Records each port callback's code and events with the recorder registered under its reference;
 * take hands back the list and leaves it empty.
 */
#include "platform/vcomm/notification_recorder.h"

#include <utility>

namespace vcomm {

void NotificationRecorder::callback(_PORTDATA* /*port*/, ULONG reference, ULONG code, ULONG events) {
  CallbackReference<NotificationRecorder>::with(
      reference, [&](NotificationRecorder& recorder) { recorder.delivered_.push_back({code, events}); });
}

std::vector<Notification> NotificationRecorder::take() {
  // The swap runs under the callback reference's lock.
  const auto lock = CallbackReference<NotificationRecorder>::lock();
  return std::exchange(delivered_, {});
}

}  // namespace vcomm
