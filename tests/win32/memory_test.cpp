// Local and global memory: blocks and their handles, locks, bad handles, the machine's
// allocation failures, and the leak report when a program ends holding blocks.
#include <cstring>
#include <string>

#include "platform/win32/last_error.h"
#include "platform/win32/memory_api.h"
#include "tests/win32/program_fixture.h"

namespace {

// LPTR blocks must be zeroed. LMEM_FIXED ones are not: their first byte is expected to be
// non-zero.
TEST_F(ProgramTest, LocalBlocksAreFixedZeroedWhenAskedAndRefusedOnceFreed) {
  run([&] {
    auto* zeroed = static_cast<unsigned char*>(LocalAlloc(LPTR, 16));
    auto* fresh = static_cast<unsigned char*>(LocalAlloc(LMEM_FIXED, 16));
    ASSERT_NE(zeroed, nullptr);
    ASSERT_NE(fresh, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(zeroed[i], 0) << i;
    EXPECT_NE(fresh[0], 0);  // never zero unless asked: a program that assumes so shows it
    // A zero-byte request still returns a handle, and the ledger counts it as a block.
    HLOCAL empty = LocalAlloc(LPTR, 0);
    EXPECT_NE(empty, nullptr);
    EXPECT_EQ(program.ledger().held("local block"), 3u);

    EXPECT_EQ(LocalFree(zeroed), nullptr);
    SetLastError(0);
    // A freed handle is returned unchanged with ERROR_INVALID_HANDLE. So is a pointer into the
    // middle of a live block.
    EXPECT_EQ(LocalFree(zeroed), zeroed);  // twice: the handle back, as the system gives it
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(LocalFree(fresh + 1), fresh + 1);
    EXPECT_EQ(LocalFree(nullptr), nullptr);
    // Movable local blocks are not supported: the call fails with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(LocalAlloc(0x0002 /* LMEM_MOVEABLE */, 8), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // A local block is no global one.
    EXPECT_EQ(GlobalFree(fresh), fresh);
    EXPECT_EQ(LocalFree(fresh), nullptr);
    // Only the zero-byte block is still held.
    EXPECT_EQ(program.ledger().held("local block"), 1u);
    EXPECT_EQ(LocalFree(empty), nullptr);
  });
}

TEST_F(ProgramTest, AMovableGlobalBlockIsReachedThroughItsLocksOnly) {
  run([&] {
    HGLOBAL block = GlobalAlloc(GHND, 32);
    ASSERT_NE(block, nullptr);
    auto* bytes = static_cast<char*>(GlobalLock(block));
    ASSERT_NE(bytes, nullptr);
    // A movable block's handle is not its address; only GlobalLock gives the address.
    EXPECT_NE(static_cast<void*>(bytes), block);
    EXPECT_EQ(bytes[31], 0);
    std::strcpy(bytes, "4.03.1212");
    // A second lock returns the same address and raises the lock count to 2.
    EXPECT_EQ(GlobalLock(block), bytes);
    EXPECT_TRUE(GlobalUnlock(block));  // locked once more
    // ERROR_BUSY is set first, so the ERROR_SUCCESS after the last unlock shows that the call
    // cleared it.
    SetLastError(ERROR_BUSY);
    EXPECT_FALSE(GlobalUnlock(block));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // unlocked, no failure
    // Unlocking an unlocked block fails with ERROR_NOT_LOCKED.
    EXPECT_FALSE(GlobalUnlock(block));
    EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
    EXPECT_STREQ(static_cast<char*>(GlobalLock(block)), "4.03.1212");
    // The block is freed while locked once, and the free still succeeds.
    EXPECT_EQ(GlobalFree(block), nullptr);
    SetLastError(0);
    EXPECT_EQ(GlobalLock(block), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, 4);
    // For GMEM_FIXED the lock returns the handle itself.
    EXPECT_EQ(GlobalLock(fixed), fixed);
    EXPECT_TRUE(GlobalUnlock(fixed));
    EXPECT_EQ(GlobalFree(fixed), nullptr);
  });
}

TEST_F(ProgramTest, TheMachinesAllocationFailuresReachProgramsToo) {
  run([&] {
    // The machine's allocation count spans local and global blocks. The first LocalAlloc is
    // allocation 1 and succeeds, the GlobalAlloc is number 2 and fails, and the next succeeds.
    k.verifier().fail_nth_allocation(2);
    HLOCAL first = LocalAlloc(LPTR, 8);
    EXPECT_NE(first, nullptr);
    SetLastError(0);
    EXPECT_EQ(GlobalAlloc(GHND, 8), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    // A failed allocation adds nothing to the ledger.
    EXPECT_EQ(program.ledger().held("global block"), 0u);
    HGLOBAL third = GlobalAlloc(GHND, 8);
    EXPECT_NE(third, nullptr);
    LocalFree(first);
    GlobalFree(third);
  });
}

TEST_F(ProgramTest, BlocksLeftAtTheEndAreReportedByKind) {
  k.verifier().set_mode(kernel::Verifier::Mode::Record);
  run([&] {
    LocalAlloc(LPTR, 100);
    LocalAlloc(LPTR, 100);
    LocalFree(LocalAlloc(LPTR, 8));
    GlobalLock(GlobalAlloc(GHND, 10));
    program.end();
  });
  std::vector<std::string> reports;
  for (const auto& v : k.verifier().violations()) reports.push_back(v.text);
  // Two local blocks are still held, and the one freed is not counted. The locked global block
  // counts once.
  EXPECT_EQ(reports, (std::vector<std::string>{"program leak at exit of test: 'global block' 1",
                                               "program leak at exit of test: 'local block' 2"}));
}

}  // namespace
