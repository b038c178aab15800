/*
 * Counts a FailurePlan down one transfer at a time. next() gives each arriving or retried transfer
 * its verdict, and holding_ marks a transfer that is being NAKed. A later set() or give_up()
 * releases that held transfer.
 */
#include "devices/printer_bridge/fault_plan.h"

#include <utility>

namespace devices {

bool FaultPlan::set(const FailurePlan& plan) {
  plan_ = plan;
  return std::exchange(holding_, false);
}

FaultPlan::Decision FaultPlan::next(sim::VTime now) {
  if (plan_.count == 0) {
    holding_ = false;
    return {};
  }
  switch (plan_.how) {
    case BridgeFailure::Stall:
      --plan_.count;
      return {Verdict::Stall, std::nullopt, std::nullopt};
    case BridgeFailure::Error:
      --plan_.count;
      return {Verdict::Error, std::nullopt, std::nullopt};
    case BridgeFailure::Short:
      --plan_.count;
      return {Verdict::Proceed, plan_.length, std::nullopt};
    case BridgeFailure::Never:
      // The host tries a held request again only when told to, so each one arriving is new.
      if (counts_on_arrival_) --plan_.count;
      holding_ = true;
      return {Verdict::Nak, std::nullopt, std::nullopt};
    case BridgeFailure::Late:
      // The first arrival starts the hold and reports ready_at. Retries before hold_until_ are
      // NAKed, and the first retry at or after it proceeds and uses up one count.
      if (!holding_) {
        holding_ = true;
        hold_until_ = now + plan_.delay;
        return {Verdict::Nak, std::nullopt, hold_until_};
      }
      if (now < hold_until_) return {Verdict::Nak, std::nullopt, std::nullopt};
      holding_ = false;
      --plan_.count;
      return {};
  }
  return {};
}

void FaultPlan::not_answered() {
  // Restores the count that next() took, so the same transfer is cut again when it is retried.
  if (plan_.how == BridgeFailure::Short) ++plan_.count;
}

bool FaultPlan::give_up() {
  if (!std::exchange(holding_, false)) return false;
  // A Never hold on a pipe counts its transfer only here, when the host gives up, and a Late hold
  // counts here because it never reached its answer.
  if (plan_.count > 0 && (plan_.how == BridgeFailure::Late || !counts_on_arrival_)) --plan_.count;
  return true;
}

}  // namespace devices
