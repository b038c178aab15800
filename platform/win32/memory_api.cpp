// Local and global memory.  The blocks live in the program's table, so a bad handle is refused
// rather than followed, and what is left at the program's end is reported and given back.
#include "platform/win32/memory_api.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "platform/kernel/kernel.h"
#include "platform/win32/last_error.h"
#include "platform/win32/program.h"

namespace win32 {
namespace {

constexpr const char* kLocalBlock = "local block";
constexpr const char* kGlobalBlock = "global block";
// What a block not asked to be zeroed holds at first: never zeros, so a program that forgets to
// initialise shows it.
constexpr unsigned char kFreshFill = 0xA5;

struct Block {
  std::unique_ptr<unsigned char[]> bytes;
  const char* kind;  // kLocalBlock or kGlobalBlock
  // A movable block's handle is not its address (a program must lock the block to reach its
  // bytes): it is the address of this cell of its own, which no other block can have.
  std::unique_ptr<unsigned char> handle_cell;
  unsigned locks = 0;

  bool moveable() const { return handle_cell != nullptr; }
  void* handle() const { return moveable() ? static_cast<void*>(handle_cell.get()) : static_cast<void*>(bytes.get()); }
};

class MemoryBlocks : public ProgramPart {
 public:
  explicit MemoryBlocks(Program& program) : program_(program) {}

  // The handle of a new block, or null (ERROR_NOT_ENOUGH_MEMORY) when the machine's
  // allocation-failure setting refuses it.
  void* allocate(const char* kind, SIZE_T size, bool zero, bool moveable) {
    kernel::Kernel* machine_kernel = program_.services().kernel;
    if (machine_kernel != nullptr && machine_kernel->verifier().should_fail_allocation()) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    const SIZE_T bytes = std::max<SIZE_T>(size, 1);  // a block of 0 bytes still has an address
    Block block{std::make_unique<unsigned char[]>(bytes), kind,
                moveable ? std::make_unique<unsigned char>() : nullptr, 0};
    std::memset(block.bytes.get(), zero ? 0 : kFreshFill, bytes);
    void* handle = block.handle();
    blocks_.emplace(handle, std::move(block));
    program_.ledger().opened(kind);
    return handle;
  }

  // The block behind `handle` when it is of `kind`; null (ERROR_INVALID_HANDLE) otherwise.
  Block* find(void* handle, const char* kind) {
    auto it = blocks_.find(handle);
    if (it == blocks_.end() || it->second.kind != kind) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    return &it->second;
  }

  bool free(void* handle, const char* kind) {
    if (find(handle, kind) == nullptr) return false;
    blocks_.erase(handle);
    program_.ledger().closed(kind);
    return true;
  }

  void release() override { blocks_.clear(); }

 private:
  Program& program_;
  std::map<void*, Block> blocks_;
};

}  // namespace
}  // namespace win32

namespace {

win32::MemoryBlocks& blocks() { return win32::Program::current().part<win32::MemoryBlocks>(); }

// Only the flags the header offers; anything else is refused rather than half understood.
bool flags_valid(UINT flags, UINT allowed) {
  if ((flags & ~allowed) == 0) return true;
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

}  // namespace

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  if (!flags_valid(flags, LMEM_FIXED | LMEM_ZEROINIT)) return nullptr;
  return blocks().allocate(win32::kLocalBlock, bytes, (flags & LMEM_ZEROINIT) != 0, false);
}

HLOCAL LocalFree(HLOCAL block) {
  if (block == nullptr) return nullptr;
  return blocks().free(block, win32::kLocalBlock) ? nullptr : block;
}

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  if (!flags_valid(flags, GMEM_MOVEABLE | GMEM_ZEROINIT)) return nullptr;
  return blocks().allocate(win32::kGlobalBlock, bytes, (flags & GMEM_ZEROINIT) != 0, (flags & GMEM_MOVEABLE) != 0);
}

LPVOID GlobalLock(HGLOBAL block) {
  win32::Block* found = blocks().find(block, win32::kGlobalBlock);
  if (found == nullptr) return nullptr;
  if (found->moveable()) ++found->locks;
  return found->bytes.get();
}

BOOL GlobalUnlock(HGLOBAL block) {
  win32::Block* found = blocks().find(block, win32::kGlobalBlock);
  if (found == nullptr) return FALSE;
  // A fixed block has no lock count: unlocking it changes nothing and it stays reachable.
  if (!found->moveable()) return TRUE;
  if (found->locks == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  if (--found->locks > 0) return TRUE;
  SetLastError(ERROR_SUCCESS);
  return FALSE;
}

HGLOBAL GlobalFree(HGLOBAL block) {
  if (block == nullptr) return nullptr;
  return blocks().free(block, win32::kGlobalBlock) ? nullptr : block;
}
