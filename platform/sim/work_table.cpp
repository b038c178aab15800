/*
 * Packs each id as the slot's generation in the high 32 bits over its index in the low 32. add
 * reuses the most recently freed slot before growing the table, and take returns a slot for reuse.
 * find refuses a slot that is not live or whose generation has moved on.
 */
#include "platform/sim/work_table.h"

#include <utility>

namespace sim {

WorkId WorkTable::add(std::function<void()> work) {
  std::uint32_t index;
  if (free_.empty()) {
    index = static_cast<std::uint32_t>(slots_.size());
    slots_.emplace_back();
  } else {
    index = free_.back();
    free_.pop_back();
  }
  Slot& slot = slots_[index];
  slot.work = std::move(work);
  slot.live = true;
  // Reusing slot 5 a second time moves its generation from 1 to 2, so the old id 1<<32|5 stops
  // matching in find.
  if (++slot.generation == 0) slot.generation = 1;  // no id is 0
  ++live_;
  return static_cast<WorkId>(slot.generation) << 32 | index;
}

const WorkTable::Slot* WorkTable::find(WorkId id) const {
  const auto index = static_cast<std::uint32_t>(id);
  if (index >= slots_.size()) return nullptr;
  const Slot& slot = slots_[index];
  return slot.live && slot.generation == static_cast<std::uint32_t>(id >> 32) ? &slot : nullptr;
}

std::function<void()> WorkTable::take(WorkId id) {
  if (find(id) == nullptr) return {};
  const auto index = static_cast<std::uint32_t>(id);
  Slot& slot = slots_[index];
  std::function<void()> work = std::move(slot.work);
  slot.work = nullptr;
  slot.live = false;
  free_.push_back(index);
  --live_;
  return work;
}

bool WorkTable::cancel(WorkId id) {
  if (!pending(id)) return false;
  take(id);
  return true;
}

}  // namespace sim
