// The plug-in's device access against the board: the millisecond wait, chipset pads and the
// SMBus host controller, with the exact register traffic checked from the side.
#include <gtest/gtest.h>

#include "platform/delay.h"
#include "platform/os.h"
#include "platform/pch_pads.h"
#include "platform/smbus.h"
#include "tests/support/scenario.h"

namespace {

using scenario::WithBoard;
using vboard::Board;
using vboard::OpKind;

constexpr uint16_t kSmbusBase = 0xEFA0;  // the default board's BAR 0xEFA1 without its low bits

TEST(DelayMs, WaitsTheRequestedTimeAcrossTheTickWrap) {
    // The second start is 0xFFFFFFFD ms, 3 ms before a 32-bit millisecond count wraps; the waits
    // below add up to at least 11 ms and so run across it.
    for (uint64_t startMs : {uint64_t(1000), uint64_t(0xFFFFFFFF) - 2}) {
        auto profile = Board::DefaultProfile();
        profile["clockUs"] = startMs * 1000;
        WithBoard(profile, [&](Board& board) {
            for (uint32_t ms : {0u, 1u, 10u}) {
                SCOPED_TRACE(testing::Message() << startMs << " " << ms);
                const uint64_t before = board.NowUs();
                DelayMs(ms);
                const uint64_t waited = board.NowUs() - before;
                EXPECT_GE(waited, uint64_t(ms) * 1000);
                EXPECT_LE(waited, uint64_t(ms + 2) * 1000) << "the wait ends soon after";
            }
        });
    }
}

// In these identifiers bits 23:16 select the group and the low bits the pad; pads of a group lie
// 16 bytes apart. Group 0, pad 0x14 gives 0x700 + 0x14 * 0x10 = 0x840, on top of 0xE06E0000. Pad
// 0x19 is number 25, one past the last index 24, and 0x54 is likewise one past the end of group
// 0x0C.
TEST(Pads, IdentifiersMapToTheirConfigurationWords) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0x08000014, 0xE06E0840}, {0x08000013, 0xE06E0830}, {0x08000015, 0xE06E0850},
        {0x08110015, 0xE0690850}, {0x080B000D, 0xE06B0960}, {0x08070011, 0xE06D0A10},
        {0x08140000, 0},  // group 20 does not exist
        {0x08000019, 0},  // group 0 has 25 pads
        {0x080C0053, 0xE06B0F40}, {0x080C0054, 0},
    };
    WithBoard(Board::DefaultProfile(), [&](Board& board) {
        for (auto [pad, address] : cases) {
            SCOPED_TRACE(testing::Message() << std::hex << pad);
            board.ClearLog();
            EXPECT_EQ(PchGpioPadToMmioAddress(pad), address);
            if (address == 0) {
                // The setters' results are not looked at, so the map count taken afterwards is
                // what shows they left a refused pad alone.
                SetPchGpioPadOutput(pad);
                SetPchGpioPadInput(pad, 1);
                EXPECT_EQ(GetPchGpioPadMode(pad), PAD_MODE_UNKNOWN);
                EXPECT_FALSE(GetPchGpioPadRxState(pad));
                EXPECT_EQ(board.Count(OpKind::Map), 0u) << "no access for a pad not in the table";
            }
        }
    });
}

// Bits 0x200 and 0x100 choose the mode: 0x200 alone is input, 0x100 alone output, both set is both
// disabled, neither is both enabled. Bit 0 splits input into high and low and makes no difference
// to output or both disabled.
TEST(Pads, ModeClassifiesTheBufferBits) {
    const std::pair<uint16_t, uint8_t> cases[] = {
        {0x0201, PAD_MODE_INPUT_HIGH},    {0x0200, PAD_MODE_INPUT_LOW},
        {0x0300, PAD_MODE_BOTH_DISABLED}, {0x0301, PAD_MODE_BOTH_DISABLED},
        {0x0100, PAD_MODE_OUTPUT},        {0x0101, PAD_MODE_OUTPUT},
        {0x0000, PAD_MODE_BOTH_ENABLED},
    };
    constexpr uint32_t kPad = 0x08000014;
    WithBoard(Board::DefaultProfile(), [&](Board& board) {
        for (auto [word, mode] : cases) {
            SCOPED_TRACE(word);
            board.WritePhys(0xE06E0840, &word, 2);
            EXPECT_EQ(GetPchGpioPadMode(kPad), mode);
        }
    });
}

TEST(Pads, OutputAndInputChangeOnlyTheirBits) {
    constexpr uint32_t kPad = 0x08000014;
    constexpr uint64_t kAt = 0xE06E0840;
    WithBoard(Board::DefaultProfile(), [&](Board& board) {
        const uint32_t start = 0x44000201;  // input enabled, level bit set
        board.WritePhys(kAt, &start, 4);
        SetPchGpioPadOutput(kPad);
        // 0x44000201 must become 0x44000101: the two mode bits change places while the level bit
        // and the high half stay. Bit 1 is left out of the comparison.
        EXPECT_EQ(board.PadConfig(kPad).value() & ~0x2u, (start & ~0x300u) | 0x100u);

        vboard::ClearDebugStrings();
        SetPchGpioPadInput(kPad, 0);
        EXPECT_EQ(board.PadConfig(kPad).value() & 0x301u, 0x200u);
        EXPECT_EQ(vboard::DebugStrings().size(), 4u) << "one lookup per access";
        EXPECT_EQ(vboard::DebugStrings().front(),
                  "PchGpioPadToMmioAddress, GpioPad = 0x8000014, Pid = 0x6E, Offset = 0x840.\r\n");
        SetPchGpioPadInput(kPad, 1);
        EXPECT_EQ(GetPchGpioPadMode(kPad), PAD_MODE_INPUT_HIGH);
        // The board drives the pad's level from outside, so the receive state must follow it and
        // not the level last configured, which is still 1.
        board.SetPadInput(kPad, true);
        EXPECT_TRUE(GetPchGpioPadRxState(kPad));
        board.SetPadInput(kPad, false);
        EXPECT_FALSE(GetPchGpioPadRxState(kPad));
        EXPECT_EQ(board.OpenMappings(), 0u);
    });
}

// Port writes to the controller, as (offset, value).
std::vector<std::pair<uint32_t, uint32_t>> ControllerWrites(const Board& board) {
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    for (const auto& e : board.Log()) {
        // Only the controller's 16 ports count, and log order is kept because the tests compare
        // the whole sequence.
        if (e.kind == OpKind::PortWrite && e.address >= kSmbusBase && e.address < kSmbusBase + 16) {
            writes.push_back({uint32_t(e.address - kSmbusBase), uint32_t(e.value)});
        }
    }
    return writes;
}

using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

// Both transfers follow one pattern: 0xBF clears the status bits except 0x40, the command byte
// goes to offset 3, and the address shifted left by one goes to offset 4 with bit 0 set for a read
// (0x20 gives 0x41, or 0x40 for a write). A write puts its data at offset 5. Control is written as
// 0x08, then with the start bit as 0x48. Afterwards the status is cleared again, bit 0 at offset
// 13 is turned off, and writing 0x40 to the status gives up the in-use flag.
TEST(Smbus, ByteTransfersFollowTheControllerSequence) {
    WithBoard(Board::DefaultProfile(), [](Board& board) {
        board.SetSmbusRegister(0x20, 0x1D, 0x5A);
        board.ClearLog();
        EXPECT_EQ(SmbusReadByte(0x20, 0x1D), 0x5A);
        EXPECT_EQ(board.Count(OpKind::Map), 1u) << "the base is searched on first use";
        const uint8_t aux = uint8_t(board.PortRead(kSmbusBase + 13, 1));
        EXPECT_EQ(ControllerWrites(board), (Writes{{0, 0xBF},
                                                   {3, 0x1D},
                                                   {4, 0x41},
                                                   {2, 0x08},
                                                   {2, 0x48},
                                                   {0, 0xBF},
                                                   {13, aux & 0xFEu},
                                                   {0, 0x40}}));
        EXPECT_GT(board.Count(OpKind::PortRead), 0u);

        board.ClearLog();
        EXPECT_EQ(SmbusWriteByte(0x20, 0x14, 0x99), 0u);
        EXPECT_EQ(board.Count(OpKind::Map), 0u) << "the base is kept";
        EXPECT_EQ(ControllerWrites(board), (Writes{{0, 0xBF},
                                                   {3, 0x14},
                                                   {4, 0x40},
                                                   {5, 0x99},
                                                   {2, 0x08},
                                                   {2, 0x48},
                                                   {0, 0xBF},
                                                   {13, aux & 0xFEu},
                                                   {0, 0x40}}));
        EXPECT_EQ(board.SmbusRegister(0x20, 0x14), 0x99);
        const auto host = board.SmbusHost();
        EXPECT_FALSE(host.inUse);
    });
}

TEST(Smbus, DeviceErrorReadsZeroAndReleasesTheController) {
    WithBoard(Board::DefaultProfile(), [](Board& board) {
        board.SetSmbusDevicePresent(0x10, false);
        // A nonzero value is stored first, so a 0 from the read means the error path and not the
        // register, and the last check shows the write of 1 never landed.
        board.SetSmbusRegister(0x10, 3, 0x04);
        EXPECT_EQ(SmbusReadByte(0x10, 3), 0);
        EXPECT_EQ(SmbusWriteByte(0x10, 3, 1), SMBUS_ERROR);
        const auto host = board.SmbusHost();
        EXPECT_FALSE(host.inUse);
        // 0xBF leaves out bit 6, the in-use flag, which is checked separately through host.inUse.
        EXPECT_EQ(host.status & 0xBF, 0) << "status cleared";
        EXPECT_EQ(board.SmbusRegister(0x10, 3), 0x04);
    });
}

TEST(Smbus, InUseHeldByAnotherOwnerIsNeitherDrivenNorReleased) {
    WithBoard(Board::DefaultProfile(), [](Board& board) {
        EXPECT_EQ(SmbusReadByte(0x20, 0x1D), SmbusReadByte(0x20, 0x1D));  // base found
        board.HoldSmbusInUse(5'000'000);                                  // 5 s
        board.ClearLog();
        const uint64_t before = board.NowUs();
        // Each call polls for about 1 s before giving up, so both finish inside the 5 s hold and
        // the other owner still has the controller when the host state is read.
        EXPECT_EQ(SmbusWriteByte(0x20, 0x14, 0x77), SMBUS_ERROR);
        EXPECT_EQ(SmbusReadByte(0x20, 0x14), 0);
        EXPECT_TRUE(ControllerWrites(board).empty()) << "no status clear, no start, no release";
        EXPECT_GE(board.NowUs() - before, 2 * 1000 * 1000u) << "1000 polls of 1 ms each";
        const auto host = board.SmbusHost();
        EXPECT_TRUE(host.heldByOther);
        EXPECT_EQ(host.foreignReleases, 0u);
        EXPECT_NE(board.SmbusRegister(0x20, 0x14), 0x77);

        board.AdvanceUs(5'000'000);  // the other owner lets go
        EXPECT_EQ(SmbusWriteByte(0x20, 0x14, 0x77), 0u);
        EXPECT_EQ(board.SmbusRegister(0x20, 0x14), 0x77);
    });
}

// The refused range makes the search for the base fail. Failure is not remembered: each call maps
// again, and a refused attempt still counts as a Map, hence 2. Once the range is cleared, the next
// write goes through without any reset.
TEST(Smbus, WithoutABaseNoPortIsTouchedAndTheNextCallSearchesAgain) {
    WithBoard(Board::DefaultProfile(), [](Board& board) {
        board.LiveFaults().refusedMaps.push_back({0xC0000000, 0xC0100000});
        board.ClearLog();
        EXPECT_EQ(SmbusReadByte(0x20, 0x1D), 0);
        EXPECT_EQ(SmbusWriteByte(0x20, 0x14, 1), SMBUS_ERROR);
        EXPECT_EQ(board.Count(OpKind::PortRead) + board.Count(OpKind::PortWrite), 0u);
        EXPECT_EQ(board.Count(OpKind::Map), 2u) << "each call searches again";
        board.LiveFaults().refusedMaps.clear();
        EXPECT_EQ(SmbusWriteByte(0x20, 0x14, 0x55), 0u);
        EXPECT_EQ(board.SmbusRegister(0x20, 0x14), 0x55);
    });
}

}  // namespace
