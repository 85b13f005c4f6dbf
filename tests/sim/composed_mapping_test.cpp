// Composed mappings over space whose regions change while the range is mapped: bytes the
// caller changed go back to whatever region backs them at the unmap, compared with what the
// range held at the map (open bus where nothing backed it).
#include "tests/sim/board_fixture.h"

namespace simtest {
namespace {

using ComposedMappingTest = BoardTest;

// Allocated blocks come from here upwards; the page below is unbacked.
constexpr uint64_t kAllocationBase = 0x60000000;
constexpr uint8_t kFreshPageByte = 0xCC;

TEST_F(ComposedMappingTest, ARegionThatAppearsWhileMappedTakesOnlyTheChangedBytes) {
    uintptr_t handle = 0;
    auto* p =
        static_cast<uint8_t*>(MapPhysToLin(uintptr_t(kAllocationBase - 0x1000), 0x2000, &handle));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0x1000], 0xFF) << "unbacked when mapped";

    uintptr_t block = 0;
    ASSERT_EQ(AllocatePhysMemory(0x1000, &block), kAllocationBase);
    p[0x1004] = 0x42;
    p[0x0010] = 0x99;
    UnmapPhysicalMemory(handle, p);

    uint8_t seen[3];
    board_->ReadPhys(kAllocationBase + 3, seen, sizeof seen);
    EXPECT_EQ(seen[0], kFreshPageByte);
    EXPECT_EQ(seen[1], 0x42);
    EXPECT_EQ(seen[2], kFreshPageByte) << "bytes the caller left alone keep the block's own";
    uint8_t unbacked = 0;
    board_->ReadPhys(kAllocationBase - 0x1000 + 0x10, &unbacked, 1);
    EXPECT_EQ(unbacked, 0xFF);
    EXPECT_TRUE(board_->MappingErrors().empty());
    FreePhysMemory(block);
}

TEST_F(ComposedMappingTest, ARegionThatGoesWhileMappedTakesNothingAndOthersKeepTheirChanges) {
    uintptr_t block = 0;
    ASSERT_EQ(AllocatePhysMemory(0x1000, &block), kAllocationBase);
    uintptr_t handle = 0;
    auto* p = static_cast<uint8_t*>(MapPhysToLin(uintptr_t(kAllocationBase - 0x10), 0x20, &handle));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0x10], kFreshPageByte);
    ASSERT_EQ(FreePhysMemory(block), 1);
    p[0x10] = 0x42;
    EXPECT_EQ(UnmapPhysicalMemory(handle, p), 1);
    uint8_t seen = 0;
    board_->ReadPhys(kAllocationBase, &seen, 1);
    EXPECT_EQ(seen, 0xFF);

    // PCI configuration space: a function's register changed by the board while a composed
    // mapping is open survives the unmap when the caller left that byte alone.
    const uint64_t address = 0xC0000FFC;
    p = static_cast<uint8_t*>(MapPhysToLin(uintptr_t(address), 8, &handle));
    ASSERT_NE(p, nullptr);
    const uint8_t changed = 0x3C;
    board_->WritePhys(address + 1, &changed, 1);
    p[0] = 0x5A;
    UnmapPhysicalMemory(handle, p);
    uint8_t after[2];
    board_->ReadPhys(address, after, 2);
    EXPECT_EQ(after[0], 0x5A);
    EXPECT_EQ(after[1], changed);
}

}  // namespace
}  // namespace simtest
