// Dispatch-level work waiting for its time, by id.  A table of slots rather than a hash map:
// adding, cancelling and running work costs an index, and a busy machine reuses slots instead of
// allocating.  An id names its slot and the slot's generation, so an id whose work ran or was
// cancelled never finds work that took the slot later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/sim/scheduler.h"

namespace sim {

class WorkTable {
 public:
  WorkId add(std::function<void()> work);
  // Takes the work of `id` out of the table; empty when it already ran or was cancelled.
  std::function<void()> take(WorkId id);
  bool cancel(WorkId id);
  bool pending(WorkId id) const { return find(id) != nullptr; }
  bool empty() const { return live_ == 0; }

 private:
  struct Slot {
    std::function<void()> work;
    std::uint32_t generation = 0;
    bool live = false;
  };
  const Slot* find(WorkId id) const;

  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_;
  std::size_t live_ = 0;
};

}  // namespace sim
