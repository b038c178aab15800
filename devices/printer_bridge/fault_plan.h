// How the bridge misbehaves on one pipe, or on its control requests: the next transfers stall,
// fail, are answered late or never, or come back short.
#pragma once

#include <cstddef>
#include <optional>

#include "platform/sim/time.h"

namespace devices {

enum class BridgeFailure {
  Stall,  // the transfer ends with a stall handshake
  Error,  // the device does not answer: the transfer fails
  Never,  // the device NAKs until the host gives up on the transfer
  Late,   // the device NAKs for `delay`, then answers as usual
  Short,  // an IN transfer's data is cut to `length` bytes
};

struct FailurePlan {
  BridgeFailure how = BridgeFailure::Stall;
  unsigned count = 1;    // transfers (or requests) affected; 0 clears the plan
  sim::VTime delay = 0;  // Late
  std::size_t length = 0;  // Short
};

class FaultPlan {
 public:
  enum class Verdict { Proceed, Nak, Stall, Error };
  struct Decision {
    Verdict verdict = Verdict::Proceed;
    std::optional<std::size_t> cut;       // Proceed: at most this many bytes
    std::optional<sim::VTime> ready_at;   // Nak: tell the host to try again then
  };

  // `counts_on_arrival`: a Never failure counts the transfer when it arrives (control requests,
  // whose host never says it gave up) rather than when the host gives up on it (pipes).
  explicit FaultPlan(bool counts_on_arrival) : counts_on_arrival_(counts_on_arrival) {}

  // Replaces the plan; true when a transfer held so far should be tried again.
  bool set(const FailurePlan& plan);
  // What to do with the transfer arriving (or tried again) at `now`.
  Decision next(sim::VTime now);
  // The host gave up on the transfer being held; true when one was.
  bool give_up();
  // The transfer let through short was not answered after all (the device NAKed it for reasons
  // of its own): the cut still applies to it when it comes again.
  void not_answered();
  bool holding() const { return holding_; }

 private:
  bool counts_on_arrival_;
  FailurePlan plan_{BridgeFailure::Stall, 0, 0, 0};
  bool holding_ = false;
  sim::VTime hold_until_ = 0;
};

}  // namespace devices
