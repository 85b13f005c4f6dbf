// Chipset pads in the sideband window and the graphics ratio bytes, through mappings of the
// 4 KiB page around each address, as the product's physical-memory primitives make them.
#include "sim/vboard/igd_ratio_bytes.h"
#include "sim/vboard/sideband_pads.h"
#include "tests/sim/board_fixture.h"

namespace simtest {
namespace {

using namespace vboard;

class PadsTest : public BoardTest {
protected:
    uint8_t PageByte(uint64_t address) {
        return ReadMapped(address & ~uint64_t(0xFFF), 0x1000)[address & 0xFFF];
    }
    void SetPageByte(uint64_t address, uint8_t value) {
        uintptr_t handle = 0;
        auto* page = static_cast<uint8_t*>(
            MapPhysToLin(uintptr_t(address & ~uint64_t(0xFFF)), 0x1000, &handle));
        ASSERT_NE(page, nullptr);
        page[address & 0xFFF] = value;
        UnmapPhysicalMemory(handle, page);
    }
};

TEST_F(PadsTest, PadWordsLieWhereTheGroupTablePutsThem) {
    const struct {
        uint32_t pad;
        uint64_t address;
    } cases[] = {
        {0x08000014, 0xE06E0840},      {0x08000013, 0xE06E0830}, {0x08000015, 0xE06E0850},
        {0x08110015, 0xE0690850},      {0x080B000D, 0xE06B0960}, {0x08070011, 0xE06D0A10},
        {0x08130000 | 13, 0xE06909F0},  // last pad of the last group
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const auto config = board_->PadConfig(c.pad);
        ASSERT_TRUE(config);
        EXPECT_EQ(Read32(c.address), *config);
        // A product write at that address is what the pad holds afterwards.
        SetPageByte(c.address + 1, uint8_t((*config >> 8) ^ 0x80));
        EXPECT_EQ(*board_->PadConfig(c.pad), *config ^ 0x8000);
    }
    EXPECT_FALSE(board_->PadConfig(0x08140000)) << "group 20";
    EXPECT_FALSE(board_->PadConfig(0x08000019)) << "pad 25 of a 25-pad group";
}

TEST_F(PadsTest, ReceiveStateFollowsThePin) {
    const uint32_t fanPad = 0x08070011;  // input, the board drives 0
    const uint64_t at = *PadAddress(fanPad);
    EXPECT_EQ(PageByte(at) & kPadRxState, 0);
    board_->SetPadInput(fanPad, true);
    EXPECT_NE(PageByte(at) & kPadRxState, 0);

    // Software cannot write the receive state.
    SetPageByte(at, uint8_t(PageByte(at) & ~kPadRxState));
    EXPECT_NE(PageByte(at) & kPadRxState, 0);

    // Output driven high with the input buffer off (as SetPchGpioPadOutput leaves it): the
    // pin is high but nothing is received.
    SetPageByte(at, uint8_t(PageByte(at) | kPadTxState));
    SetPageByte(at + 1, uint8_t((PageByte(at + 1) | 0x1) & ~0x2));
    EXPECT_EQ(*board_->PadConfig(fanPad) & (kPadRxDisable | kPadTxDisable), kPadRxDisable);
    EXPECT_EQ(PageByte(at) & kPadRxState, 0) << "input buffer off";
    // Both enabled: the pin is the driven level, not the board's.
    SetPageByte(at + 1, uint8_t(PageByte(at + 1) & ~0x3));
    EXPECT_NE(PageByte(at) & kPadRxState, 0);
    SetPageByte(at, uint8_t(PageByte(at) & ~kPadTxState));
    EXPECT_EQ(PageByte(at) & kPadRxState, 0) << "drives 0 against the board's 1";
    SetPageByte(at, uint8_t(PageByte(at) | kPadTxState));
    EXPECT_NE(PageByte(at) & kPadRxState, 0);
}

TEST_F(PadsTest, DefaultBoardPadsAndStateSurviveSaving) {
    // The regulator option pads drive the lower level; bits 9:8 = 01.
    for (uint32_t pad : {0x08000013u, 0x08000014u, 0x08000015u, 0x08110015u}) {
        EXPECT_EQ(*board_->PadConfig(pad) & 0x301, kPadRxDisable) << std::hex << pad;
    }
    EXPECT_EQ(*board_->PadConfig(0x080B000D) & (kPadTxDisable | kPadRxState),
              kPadTxDisable | kPadRxState);

    // Input with level 1, as SetPchGpioPadInput leaves a rail pad.
    const uint64_t rail = *PadAddress(0x08000014);
    SetPageByte(rail + 1, uint8_t((PageByte(rail + 1) & ~0x1) | 0x2));
    SetPageByte(rail, uint8_t(PageByte(rail) | kPadTxState));
    board_->SetPadInput(0x08000014, true);
    const uint32_t word = *board_->PadConfig(0x08000014);
    EXPECT_EQ(word & 0x303, kPadTxDisable | kPadRxState | kPadTxState);

    const auto copy = Board::Create(board_->SaveState());
    EXPECT_EQ(copy->PadConfig(0x08000014), word);
    EXPECT_EQ(copy->SaveState(), board_->SaveState());
}

TEST_F(PadsTest, GraphicsDefaultRatioByteIsReadOnly) {
    EXPECT_EQ(PageByte(kIgdRatioAddress), kIgdRatioNone);
    EXPECT_EQ(PageByte(kIgdDefaultRatioAddress), 22);
    SetPageByte(kIgdRatioAddress, 30);
    SetPageByte(kIgdDefaultRatioAddress, 30);
    EXPECT_EQ(PageByte(kIgdRatioAddress), 30);
    EXPECT_EQ(PageByte(kIgdDefaultRatioAddress), 22);
    const auto state = board_->SaveState();
    EXPECT_EQ(state["igd"]["ratio"], "0x1E");
}

}  // namespace
}  // namespace simtest
