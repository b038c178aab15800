// Requests a test driver keeps pending until it completes them itself or the system cancels them.
// A cancelled one is completed with STATUS_CANCELLED after `on_cancel` (a note in the driver's
// trace, say) has run; the cancel routine finds its list through the request's driver context.
#pragma once

#include <algorithm>
#include <vector>

#include "platform/kernel/kernel.h"

namespace testkit {

class HeldRequests {
 public:
  explicit HeldRequests(void (*on_cancel)() = nullptr) : on_cancel_(on_cancel) {}

  // Marks the request pending and keeps it; what the dispatch routine then returns.
  NTSTATUS hold(PIRP irp) {
    IoMarkIrpPending(irp);
    irp->Tail.Overlay.DriverContext[0] = this;
    IoSetCancelRoutine(irp, &cancel);
    irps.push_back(irp);
    return STATUS_PENDING;
  }
  // Gives the request back for the driver to complete; false when it is not held (any more).
  bool take(PIRP irp) {
    if (!remove(irp)) return false;
    IoSetCancelRoutine(irp, nullptr);
    return true;
  }

  std::vector<PIRP> irps;  // oldest first

 private:
  bool remove(PIRP irp) {
    auto it = std::find(irps.begin(), irps.end(), irp);
    if (it == irps.end()) return false;
    irps.erase(it);
    return true;
  }
  static void cancel(PDEVICE_OBJECT, PIRP irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    auto* held = static_cast<HeldRequests*>(irp->Tail.Overlay.DriverContext[0]);
    if (!held->remove(irp)) return;
    if (held->on_cancel_ != nullptr) held->on_cancel_();
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }

  void (*on_cancel_)();
};

}  // namespace testkit
