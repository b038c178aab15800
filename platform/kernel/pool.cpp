// Pool: every block is tracked with its tag and the driver it is charged to.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/kernel/in_use.h"
#include "platform/kernel/kernel_impl.h"

namespace kernel {
namespace {

// The first range in use that starts at or after `address`.
auto first_in_use_from(Kernel::Impl& k, const std::byte* address) {
  // The binary search relies on in_use staying sorted by start, which mark_in_use keeps by
  // inserting at the position found here.
  return std::lower_bound(k.in_use.begin(), k.in_use.end(), address,
                          [](const auto& range, const std::byte* wanted) { return range.first < wanted; });
}

}  // namespace

void* Kernel::Impl::pool_allocate(POOL_TYPE, std::size_t size, ULONG tag, bool may_fail) {
  // Counted before the verifier may refuse, so the total includes injected failures.
  ++allocations;
  // Only callers passing may_fail can be refused; the I/O manager's own system buffers pass false.
  if (may_fail && verifier.should_fail_allocation()) return nullptr;
  // A zero-byte request still gets a one-byte host block, but the recorded size stays 0 and
  // nothing is filled.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) return nullptr;
  // Memory a driver reads before writing it shows kPoolFill bytes, not leftover host data.
  std::memset(p, kPoolFill, size);
  // Charged to current_owner(), the owner unload_driver uses when it reports blocks still owned as
  // leaks.
  pool.emplace(p, PoolBlock{size, tag, current_owner()});
  return p;
}

void Kernel::Impl::forget_memory(const void* block, std::size_t size) {
  const auto* begin = static_cast<const std::byte*>(block);
  const auto* end = begin + size;
  auto inside = [&](const auto& entry) {
    const auto* p = reinterpret_cast<const std::byte*>(entry.first);
    return p >= begin && p < end;
  };
  // pointer_numbers is ordered by address, so every numbered pointer inside [begin, end) lies in
  // one contiguous run erased at once.
  pointer_numbers.erase(pointer_numbers.lower_bound(begin), pointer_numbers.lower_bound(end));
  bool queued = false;
  // Drops the records of objects inside the block; one still pending is stopped and remembered.
  auto forget = [&](auto& records, auto pending) {
    for (auto it = records.begin(); it != records.end();) {
      if (!inside(*it)) {
        ++it;
        continue;
      }
      // Pending work is cancelled so it cannot run on freed memory; one report covers every such
      // timer and DPC.
      if (pending(it->second)) {
        scheduler.cancel(it->second.work);
        queued = true;
      }
      it = records.erase(it);
    }
  };
  forget(timers, [](const auto& timer) { return timer.armed; });
  forget(dpcs, [](const auto& dpc) { return dpc.queued; });
  if (queued) verifier.report(Check::FreedWhileQueued, "memory freed while a timer in it is set or a DPC in it is queued");
}

void Kernel::Impl::pool_free(void* p) {
  auto it = pool.find(p);
  // A double free, an interior pointer or null is reported and otherwise ignored.
  if (it == pool.end()) {
    verifier.report(Check::BadPoolFree, "ExFreePool of an address that is not an allocated block");
    return;
  }
  forget_memory(p, it->second.size);
  const auto* begin = static_cast<const std::byte*>(p);
  const auto* end = begin + it->second.size;
  auto used = first_in_use_from(*this, begin);
  // A range starting before the block can still reach into it, e.g. one at begin-8 of length 16
  // covers the block's first 8 bytes, so the preceding range is checked as well.
  if (used != in_use.begin()) {
    auto before = std::prev(used);
    if (before->first + before->second > begin) used = before;
  }
  // The memory is kept in quarantine so the transfer never writes into freed host memory, while
  // the pool entry goes so a second free is reported as bad.
  if (used != in_use.end() && used->first < end) {
    verifier.report(Check::FreeWhileInUse, "ExFreePool of a block whose memory a pending transfer still uses");
    quarantine.push_back(p);
    pool.erase(it);
    return;
  }
  pool.erase(it);
  std::free(p);
}

void Kernel::Impl::release_pool() {
  for (auto& [p, block] : pool) std::free(const_cast<void*>(p));
  pool.clear();
  for (void* p : quarantine) std::free(p);
  quarantine.clear();
}

// A range with the same start replaces its length rather than adding a second entry.
void mark_in_use(const void* address, std::size_t length) {
  auto& k = kernel_state();
  const auto* start = static_cast<const std::byte*>(address);
  auto it = first_in_use_from(k, start);
  if (it != k.in_use.end() && it->first == start) {
    it->second = length;
  } else {
    k.in_use.emplace(it, start, length);
  }
}

void unmark_in_use(const void* address) {
  auto& k = kernel_state();
  const auto* start = static_cast<const std::byte*>(address);
  auto it = first_in_use_from(k, start);
  // Only an exact start matches; any other address leaves in_use untouched.
  if (it != k.in_use.end() && it->first == start) k.in_use.erase(it);
}

}  // namespace kernel

using kernel::kernel_state;

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
  auto& k = kernel_state();
  k.scheduler.interrupt_window();
  return k.pool_allocate(PoolType, NumberOfBytes, Tag, true);
}

PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes) {
  return ExAllocatePoolWithTag(PoolType, NumberOfBytes, POOL_TAG("None"));
}

void ExFreePool(PVOID P) {
  auto& k = kernel_state();
  k.pool_free(P);
  k.scheduler.interrupt_window();
}

// The tag is ignored: the block is found by its address alone.
void ExFreePoolWithTag(PVOID P, ULONG) { ExFreePool(P); }
