// The write phase case by case: a volume header the firmware marks in place, an FTMActiveFlag
// the firmware does not store, and NVRAM copies that already hold the image's bytes. Each row
// names the board, the capsule, the result and what happened to the blocks it is about.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/romflash/romflash_fixture.h"

using namespace romflash_test;
using vboard::Board;
using vboard::flashhw::kBlockSize;

namespace {

constexpr uint32_t kFvData = 0x590000;

void Put16(Bytes& image, uint32_t at, uint16_t v) {
    std::memcpy(image.data() + at, &v, 2);
}

void Put32(Bytes& image, uint32_t at, uint32_t v) {
    std::memcpy(image.data() + at, &v, 4);
}

std::vector<std::string> LibraryTraces() {
    std::vector<std::string> lines;
    for (const std::string& line : vboard::DebugStrings()) {
        if (line.rfind("romflash:", 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

// --- a volume header marked in place ---

// FV_DATA's first block with its header rewritten: header length, extension header offset (0
// for none) and size. The volume's first file follows on an 8-byte boundary; its state byte
// holds 0xF8, a valid file, which the firmware marks by clearing bit 0x08.
struct HeaderLayout {
    uint16_t headerLength;
    uint16_t extOffset;
    uint32_t extSize;
};

uint32_t StateByteOf(const HeaderLayout& l) {
    const uint32_t file = l.extOffset != 0 ? l.extOffset + l.extSize : l.headerLength;
    return (file + 7) / 8 * 8 + 23;
}

Bytes ImageWithHeader(const HeaderLayout& l) {
    Bytes image = vboard::BuildFlashImage(BoardOptions());
    const uint32_t v = kFvData;
    std::fill(image.begin() + v + 56, image.begin() + v + 0x200, 0);
    Put16(image, v + 48, l.headerLength);
    Put16(image, v + 52, l.extOffset);
    // The block map: runs of 4 KB blocks up to the header's end, then the terminator.
    for (uint32_t at = 56; at + 16 <= l.headerLength; at += 8) {
        Put32(image, v + at, 1);
        Put32(image, v + at + 4, kBlockSize);
    }
    if (l.extOffset != 0) {
        std::fill(image.begin() + v + l.extOffset, image.begin() + v + l.extOffset + 16, 0xA5);
        Put32(image, v + l.extOffset + 16, l.extSize);
    }
    image[v + StateByteOf(l)] = 0xF8;
    return image;
}

struct MarkCase {
    const char* name;
    HeaderLayout layout;
    bool marked;    // the firmware marks the first file in place after a write that succeeded
    uint8_t stuck;  // bits of the state byte that stay 1
    bool lying;     // the block's programs report success and change nothing
    uint32_t result;
    uint32_t erases;    // of FV_DATA's first block
    uint32_t programs;  // of that block, the firmware's marks included
    size_t traced;      // bytes the library accepted as marked
};

class MarkedHeader : public ::testing::TestWithParam<MarkCase> {};

TEST_P(MarkedHeader, VerifiesWhereOnlyBitsTheImageSetsReadCleared) {
    const MarkCase c = GetParam();
    const uint32_t state = kFvData + StateByteOf(c.layout);
    OnBoard(
        DefaultBoard(),
        [&](Board& board) {
            FWXP_caller_id = kWritingCaller;
            const Bytes image = ImageWithHeader(c.layout);
            Bytes capsule = CapsuleOfImage(image);
            vboard::ClearDebugStrings();
            EXPECT_EQ(CheckThenUpdate(capsule), c.result) << FWXP_message;
            const Bytes after = board.Flash().Image();
            EXPECT_EQ(board.Flash().EraseCounts()[kFvData / kBlockSize], c.erases);
            EXPECT_EQ(board.Flash().ProgramCounts()[kFvData / kBlockSize], c.programs);
            const auto traces = LibraryTraces();
            EXPECT_EQ(traces.size(), c.traced);
            if (c.traced == 1) {
                char offset[16];
                std::snprintf(offset, sizeof offset, "0x%08X", state);
                EXPECT_NE(traces[0].find(offset), std::string::npos) << traces[0];
                EXPECT_NE(traces[0].find("reads 0xF0, image 0xF8"), std::string::npos) << traces[0];
            }
            if (c.result == FWXP_OK) {
                EXPECT_EQ(FWXP_message, std::string("BIOS update successfully completed. "));
                EXPECT_EQ(after[state], c.marked ? 0xF0 : 0xF8);
                EXPECT_TRUE(std::equal(after.begin() + kFvData, after.begin() + state,
                                       image.begin() + kFvData));
                EXPECT_TRUE(board.Flash().Findings().empty());
                EXPECT_EQ(board.Flash().Cmos(0x6E), 0) << "the update finished";
            } else {
                char text[80];
                std::snprintf(text, sizeof text,
                              "BIOS update failed: flash verify error at 0x%08X. ", kFvData);
                EXPECT_EQ(FWXP_message, std::string(text));
                EXPECT_EQ(board.Flash().Cmos(0x6E), 0x5A);
            }
        },
        [&](Board& board) {
            if (c.marked) {
                board.Flash().Faults().markedVolumes.push_back(kFvData);
            }
            if (c.stuck != 0) {
                board.Flash().Faults().stuckBits[state] = c.stuck;
            }
            if (c.lying) {
                board.Flash().Faults().lyingBlocks.push_back(kFvData);
            }
        });
}

// A valid header is left out of the first compare up to its header length, extension size and
// 24 bytes (120 and 168 bytes here); a header that describes itself otherwise is compared whole
// at once, so a mark there fails every retry.
constexpr HeaderLayout kValid = {72, 72, 24};
constexpr HeaderLayout kLongHeader = {120, 120, 24};
constexpr HeaderLayout kNoExtension = {72, 0, 0};
constexpr HeaderLayout kExtensionInsideHeader = {72, 64, 24};
constexpr HeaderLayout kShortExtension = {72, 72, 16};
constexpr HeaderLayout kShortHeader = {56, 56, 24};
constexpr HeaderLayout kBeyondBlock = {4064, 4064, 20};  // 4108 bytes
constexpr uint32_t kVerify = FWXP_ERR_VERIFY;

INSTANTIATE_TEST_SUITE_P(
    Cases, MarkedHeader,
    ::testing::Values(
        MarkCase{"ValidMarked", kValid, true, 0, false, FWXP_OK, 1, 2, 1},
        MarkCase{"ValidUnmarked", kValid, false, 0, false, FWXP_OK, 1, 1, 0},
        MarkCase{"LongHeaderMarked", kLongHeader, true, 0, false, FWXP_OK, 1, 2, 1},
        MarkCase{"ValidStuckBit", kValid, false, 0x01, false, kVerify, 1, 1, 0},
        MarkCase{"ValidMarkedStuckBit", kValid, true, 0x01, false, kVerify, 1, 1, 0},
        MarkCase{"NoExtensionMarked", kNoExtension, true, 0, false, kVerify, 21, 42, 0},
        MarkCase{"ExtensionInsideHeaderMarked", kExtensionInsideHeader, true, 0, false, kVerify, 21,
                 42, 0},
        MarkCase{"ShortExtensionMarked", kShortExtension, true, 0, false, kVerify, 21, 42, 0},
        MarkCase{"ShortHeaderMarked", kShortHeader, true, 0, false, kVerify, 21, 42, 0},
        // Compared whole, a block that no program changes fails every retry.
        MarkCase{"BeyondBlockLying", kBeyondBlock, false, 0, true, kVerify, 21, 21, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- FTMActiveFlag ---

struct FtmCase {
    const char* name;
    bool refused;  // the variable service fails every set
    const char* message;
};

TEST(FtmActiveFlag, NotSetIsInTheMessageAndTheUpdateStillSucceeds) {
    const FtmCase cases[] = {
        {"Stored", false, "BIOS update successfully completed. "},
        {"Refused", true,
         "BIOS update successfully completed. FTMActiveFlag not set: variable service status "
         "0x8000000000000007. "},
    };
    const Guid guid = {
        0x4034591C, 0x48EA, 0x4CDC, {0x86, 0x4F, 0xE7, 0xCB, 0x61, 0xCF, 0xD0, 0xF2}};
    for (const FtmCase& c : cases) {
        SCOPED_TRACE(c.name);
        OnBoard(
            DefaultBoard(),
            [&](Board& board) {
                FWXP_caller_id = kWritingCaller;
                vboard::ImageOptions o = BoardOptions();
                o.changedRegion = "FV_US_MR_ROM";
                const Bytes image = vboard::BuildFlashImage(o);
                Bytes capsule = CapsuleOfImage(image);
                EXPECT_EQ(CheckThenUpdate(capsule, 0x8000), FWXP_OK);
                EXPECT_EQ(FWXP_message, std::string(c.message));
                EXPECT_EQ(board.Variable("FTMActiveFlag", guid).has_value(), !c.refused);
                // The flash is written whatever the variable's fate.
                const auto& r = Region("FV_US_MR_ROM");
                const Bytes after = board.Flash().Image();
                EXPECT_TRUE(std::equal(after.begin() + r.offset, after.begin() + r.offset + r.size,
                                       image.begin() + r.offset));
                EXPECT_EQ(board.Flash().Cmos(0x6E), 0);
            },
            [&](Board& board) { board.Flash().Faults().variableSetsRefused = c.refused; });
    }
}

// --- NVRAM copies that already hold the image's bytes ---

struct NvramCase {
    const char* name;
    bool changeNvram;
    bool changeBackup;
    uint32_t flags;
};

TEST(NvramCopies, EqualToTheImageAreNeitherErasedNorWritten) {
    const NvramCase cases[] = {
        {"BothEqual", false, false, 0},
        {"BackupDiffers", false, true, 0},
        {"NvramDiffers", true, false, 0},
        {"BothDiffer", true, true, 0},
        {"PartialClearNvBothEqual", false, false, 0x900},
    };
    for (const NvramCase& c : cases) {
        SCOPED_TRACE(c.name);
        OnBoard(DefaultBoard(), [&](Board& board) {
            FWXP_caller_id = kWritingCaller;
            Bytes image = vboard::BuildFlashImage(BoardOptions());
            const auto& nvram = Region("NVRAM");
            const auto& backup = Region("NVRAM_BACKUP");
            if (c.changeNvram) {
                image[nvram.offset + 7 * kBlockSize + 3] ^= 0x40;
            }
            if (c.changeBackup) {
                // In the copy's blank last quarter: the whole copy is compared.
                image[backup.offset + 40 * kBlockSize + 3] ^= 0x40;
            }
            Bytes capsule = CapsuleOfImage(image);
            ASSERT_EQ(FWXP_check_bios_image(capsule.data(), 0, c.flags), FWXP_OK);
            EXPECT_EQ(FWXP_block_count, c.flags == 0 ? 2773u : 96u + 4u)
                << "the count does not depend on the flash";
            const uint32_t start = FWXP_block_count;
            board.Flash().ClearCounters();
            {
                StepAudit audit(board);
                ASSERT_EQ(FWXP_update_bios_firmware(capsule.data(), kHarnessCallback, c.flags),
                          FWXP_OK);
                for (const std::string& problem : audit.Problems(start)) {
                    ADD_FAILURE() << "step records: " << problem;
                }
            }
            EXPECT_EQ(FWXP_block_count, 0u);
            const Bytes after = board.Flash().Image();
            for (const auto* r : {&nvram, &backup}) {
                const bool differs = r == &nvram ? c.changeNvram : c.changeBackup;
                SCOPED_TRACE(r->name);
                EXPECT_TRUE(std::equal(after.begin() + r->offset,
                                       after.begin() + r->offset + r->size,
                                       image.begin() + r->offset));
                const auto erased = TouchedBlocks(board.Flash().EraseCounts(), r->offset, r->size);
                const auto programmed =
                    TouchedBlocks(board.Flash().ProgramCounts(), r->offset, r->size);
                if (!differs) {
                    EXPECT_TRUE(erased.empty());
                    EXPECT_TRUE(programmed.empty());
                } else if (c.flags == 0) {
                    // Erased whole, then written anew.
                    EXPECT_EQ(erased.size(), r->size / kBlockSize);
                    EXPECT_FALSE(programmed.empty());
                }
            }
            if (c.flags == 0 && !c.changeNvram && !c.changeBackup) {
                // What an identical capsule costs: FV_US_MAIN's signature block and last block,
                // and the last block of the SICF store.
                EXPECT_EQ(board.Flash().Counters().erases, 3u);
            }
        });
    }
}

}  // namespace
