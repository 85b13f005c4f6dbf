// Physical, PCI and byte primitives against the board's memory map.
#include "platform/primitives.h"

#include <gtest/gtest.h>

#include "tests/support/scenario.h"

namespace {

using scenario::WithBoard;
using vboard::Board;
using vboard::OpKind;

// The dword at page offset 0xFFC is the last one that still fits the 4 KiB page, so mapping from
// the address itself would run into the next page. The log must show one map of the whole page
// from its base, then the unmap: a mapping left behind would leak on each access.
TEST(Primitives, PhysicalAccessMapsTheWholePageAndUnmapsIt) {
    WithBoard(Board::DefaultProfile(), [](Board& board) {
        const uint64_t last = board.RambAddress() + 0xFFC;
        const uint32_t pattern = 0xCC11CC22;
        board.WritePhys(last, &pattern, 4);
        board.ClearLog();
        uint32_t value = 0;
        EXPECT_EQ(ReadPhys32(uintptr_t(last), &value), 0u);
        EXPECT_EQ(value, pattern);
        const auto log = board.Log();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].kind, OpKind::Map);
        EXPECT_EQ(log[0].address, board.RambAddress());
        EXPECT_EQ(log[0].width, 0x1000u);
        EXPECT_EQ(log[1].kind, OpKind::Unmap);

        // The write lands on the upper half of the dword: little-endian, 0xABCD at offset 2 turns
        // 0xCC11CC22 into 0xABCDCC22, and the lower half has to survive.
        EXPECT_EQ(WritePhys16(uintptr_t(last + 2), 0xABCD), 0u);
        board.ReadPhys(last, &value, 4);
        EXPECT_EQ(value, 0xABCDCC22u);
    });
}

TEST(Primitives, RefusedPageFailsAndLeavesTheResult) {
    WithBoard(Board::DefaultProfile(), [](Board& board) {
        // The refused range is the first MiB of the PCI memory window, which is all of bus 0. A
        // configuration read therefore fails in its mapping step, and the 0xCCCCCCCC preset shows
        // that the caller's variable is left alone.
        board.LiveFaults().refusedMaps.push_back({0xC0000000, 0xC0100000});
        uint32_t value = 0xCCCCCCCC;
        EXPECT_EQ(ReadPciConfig32(0, 0, 0, 0, &value), PHYS_ACCESS_FAILED);
        EXPECT_EQ(value, 0xCCCCCCCCu);
        EXPECT_EQ(WritePhys8(0xC0000000, 1), PHYS_ACCESS_FAILED);
    });
}

TEST(Primitives, PciConfigGoesThroughTheMemoryWindow) {
    WithBoard(Board::DefaultProfile(), [](Board& board) {
        // The window starts at 0xC0000000, with 0x8000 per device and 0x1000 per function. Device
        // 2 gives 0x10000; device 31, function 4, offset 0x20 gives 0xF8000 + 0x4000 + 0x20 =
        // 0xFC020.
        EXPECT_EQ(PciConfigAddress(0, 2, 0, 0), 0xC0010000u);
        EXPECT_EQ(PciConfigAddress(0, 31, 4, 0x20), 0xC00FC020u);
        board.ClearLog();
        uint16_t vendor = 0;
        EXPECT_EQ(ReadPciConfig16(0, 2, 0, 0, &vendor), 0u);
        EXPECT_EQ(vendor, 0x8086);
        EXPECT_EQ(board.Log().at(0).address, 0xC0010000u);
        uint32_t absent = 0;
        // Status 0 only says that the mapping worked. Callers have to recognise an absent device
        // by the all-ones value.
        EXPECT_EQ(ReadPciConfig32(0, 5, 0, 0, &absent), 0u);
        EXPECT_EQ(absent, 0xFFFFFFFFu) << "no device answers";
    });
}

TEST(Primitives, IntegratedGraphicsFlagFollowsTheHostBridge) {
    for (const char* variant : {"default", "no-igd"}) {
        SCOPED_TRACE(variant);
        WithBoard(std::string(variant) == "default" ? Board::DefaultProfile()
                                                    : Board::VariantProfile(variant),
                  [&](Board&) {
                      uint8_t active = 0xCC;
                      GetIgdActive(&active);
                      const uint8_t expected = std::string(variant) == "default" ? 1 : 0;
                      EXPECT_EQ(active, expected);
                      EXPECT_EQ(IgdActiveFlag(), expected);
                      const auto lines = vboard::DebugStrings();
                      ASSERT_GE(lines.size(), 2u);
                      EXPECT_EQ(lines[0].rfind("Reg50 = 0x", 0), 0u);
                      EXPECT_EQ(lines[1].rfind("Reg54 = 0x", 0), 0u);
                  });
    }
}

TEST(ByteRoutines, CompareFindCopyFill) {
    alignas(4) const char dsdt[4] = {'D', 'S', 'D', 'T'};
    alignas(4) const char dsdu[4] = {'D', 'S', 'D', 'U'};
    // Zero means equal; otherwise the result is the one-based position of the first difference, so
    // "DSDT" against "DSDU" gives 4 and a mismatch at index 2 gives 3.
    EXPECT_EQ(CompareBytes(dsdt, dsdt, 4), 0u);
    EXPECT_EQ(CompareBytes(dsdt, dsdu, 4), 4u);
    EXPECT_EQ(CompareBytes("abcdef", "abXdef", 6), 3u);

    // The pattern is made of 16-bit units closed by a zero, while the data is plain bytes with an
    // explicit length. The zero byte at index 4 does not stop the search, which finds "RSD" at 6;
    // "RSD " would need a tenth byte and gives -1.
    const uint8_t data[] = {'R', 'A', 'M', 'B', 0, 'x', 'R', 'S', 'D'};
    const uint16_t ramb[] = {'R', 'A', 'M', 'B', 0};
    const uint16_t rsd[] = {'R', 'S', 'D', 0};
    const uint16_t none[] = {'R', 'S', 'D', ' ', 0};
    EXPECT_EQ(FindWidePattern(data, sizeof data, ramb), 0);
    EXPECT_EQ(FindWidePattern(data, sizeof data, rsd), 6) << "a match ending at the last byte";
    EXPECT_EQ(FindWidePattern(data, sizeof data, none), -1);
    EXPECT_EQ(FindWidePattern(data, 2, ramb), -1);

    alignas(4) uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    CopyBytes(buffer + 1, buffer, 6);  // copies from the last byte down, so overlap upwards works
    EXPECT_EQ(buffer[1], 1);
    EXPECT_EQ(buffer[6], 6);
    // After the copy the buffer is 1 1 2 3 4 5 6 8. Filling three bytes leaves index 3 at 3, so a
    // fill rounded up to a whole word would show here.
    EXPECT_EQ(FillBytes(buffer, 0xCC, 3), buffer);
    EXPECT_EQ(buffer[2], 0xCC);
    EXPECT_EQ(buffer[3], 3);
}

}  // namespace
