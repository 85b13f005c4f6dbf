// Check and update end to end on the virtual board: what is written, skipped and kept, the
// block count, the flags, failed blocks and hostile capsules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "tests/romflash/romflash_fixture.h"

using namespace romflash_test;
using vboard::Board;
using vboard::flashhw::kBlockSize;

namespace {

// CMOS index the write phase marks, and the mark it leaves while writing.
constexpr uint8_t kCmosUpdateMark = 0x6E;
constexpr uint8_t kCmosUpdateInProgress = 0x5A;

uint32_t Read32(const Bytes& b, uint32_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

bool SameRange(const Bytes& a, const Bytes& b, uint32_t at, uint32_t n) {
    return std::memcmp(a.data() + at, b.data() + at, n) == 0;
}

// Regions a full update writes and the block count rule of a check.
constexpr const char* kWrittenRegions[] = {
    "FV_US_MAIN",   "FV_BB",        "FV_FSP_S",
    "FV_FSP_M",     "FV_FSP_T",     "FV_BB_AFTER_MEMORY_WRAPPER",
    "FV_DATA",      "FV_US_MR_ROM", "FV_MAIN",
    "NVRAM_BACKUP", "NVRAM"};

uint32_t FullCount(bool withSicf) {
    uint32_t n = 1;  // the signature
    for (const char* name : kWrittenRegions) {
        n += Region(name).size / kBlockSize;
    }
    return n + (withSicf ? vboard::flashhw::kSicfStoreSize / kBlockSize : 0);
}

}  // namespace

TEST(FullUpdate, LeavesTheFlashEqualToTheImageExceptWhatTheBoardKeeps) {
    OnBoard(DefaultBoard(), [](Board& board) {
        FWXP_caller_id = kWritingCaller;
        vboard::ImageOptions next;
        next.version = "18.26";
        const Bytes image = vboard::BuildFlashImage(next);
        Bytes capsule = CapsuleOfImage(image);
        const Bytes before = board.Flash().Image();

        std::vector<uint32_t> counts;
        board.Flash().SetStepListener(
            [&](const vboard::StepRecordSeen&) { counts.push_back(FWXP_block_count); });
        ASSERT_EQ(FWXP_check_bios_image(capsule.data(), 0, 0), FWXP_OK);
        EXPECT_EQ(FWXP_block_count, FullCount(true));
        EXPECT_STREQ(FWXP_message, "Image validation sucessfully completed. ");
        EXPECT_TRUE(board.Flash().ServiceLog().empty()) << "a check issues no flash SMI";

        ASSERT_EQ(FWXP_update_bios_firmware(capsule.data(), 1, 0), FWXP_OK);
        EXPECT_STREQ(FWXP_message, "BIOS update successfully completed. ");
        EXPECT_EQ(FWXP_block_count, 0u);
        ASSERT_FALSE(counts.empty());
        EXPECT_TRUE(std::is_sorted(counts.rbegin(), counts.rend())) << "the count only goes down";
        EXPECT_LE(counts.back(), 1u);

        const Bytes after = board.Flash().Image();
        for (const char* name : kWrittenRegions) {
            const auto& r = Region(name);
            if (std::strcmp(name, "FV_US_MAIN") == 0) {
                continue;
            }
            EXPECT_TRUE(SameRange(after, image, r.offset, r.size)) << name;
        }
        for (const char* kept : {"ME", "FV_EVENT_LOG", "IGD"}) {
            const auto& r = Region(kept);
            EXPECT_TRUE(SameRange(after, before, r.offset, r.size)) << kept << " is never written";
        }
        // FV_US_MAIN is the image's except the board's own BSA_ block.
        const auto& us = Region("FV_US_MAIN");
        const uint32_t bsaData = vboard::kBsaBlockOffset + vboard::flashhw::kBsaHeaderSize;
        EXPECT_TRUE(SameRange(after, image, us.offset, bsaData - us.offset));
        EXPECT_TRUE(SameRange(after, before, bsaData, vboard::kBsaDataLength));
        EXPECT_FALSE(SameRange(image, before, bsaData, vboard::kBsaDataLength));
        const uint32_t bsaEnd = bsaData + vboard::kBsaDataLength;
        EXPECT_TRUE(SameRange(after, image, bsaEnd, us.offset + us.size - bsaEnd));
        // The SICF store holds the board's other records and the image's SICF record.
        const std::string store(after.begin() + vboard::flashhw::kSicfStoreOffset,
                                after.begin() + vboard::flashhw::kSicfStoreOffset + 200);
        EXPECT_NE(store.find("board data board 0001"), std::string::npos);
        EXPECT_NE(store.find("calibration board 0001"), std::string::npos);
        EXPECT_NE(store.find("configuration of firmware 18.26"), std::string::npos);
        EXPECT_EQ(store.find("18.25"), std::string::npos);

        EXPECT_EQ(board.Flash().Cmos(kCmosUpdateMark), 0);
        const auto post = board.Flash().PostCodes();
        const Bytes expected = {0xF0, 0xFE, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5,
                                0xF8, 0xE1, 0xFA, 0xFB, 0xFC, 0xFF};
        EXPECT_EQ(Bytes(post.end() - Bytes::difference_type(expected.size()), post.end()),
                  expected);
    });
}

TEST(FullUpdate, WritesOnlyTheChangedRegionAndTheBlocksTheRulesAlwaysWrite) {
    OnBoard(DefaultBoard(), [](Board& board) {
        FWXP_caller_id = kWritingCaller;
        vboard::ImageOptions o = BoardOptions();
        o.changedRegion = "FV_DATA";
        Bytes capsule = CapsuleOf(o);
        ASSERT_EQ(CheckThenUpdate(capsule), FWXP_OK);

        const auto erases = board.Flash().EraseCounts();
        const auto programs = board.Flash().ProgramCounts();
        std::vector<uint32_t> expected;
        const auto& data = Region("FV_DATA");
        for (uint32_t at = data.offset; at < data.offset + data.size; at += kBlockSize) {
            expected.push_back(at);
        }
        const auto& us = Region("FV_US_MAIN");
        expected.push_back(us.offset);                         // its blanked signature
        expected.push_back(us.offset + us.size - kBlockSize);  // last block of a range
        expected.push_back(vboard::flashhw::kSicfStoreOffset + vboard::flashhw::kSicfStoreSize -
                           kBlockSize);
        std::sort(expected.begin(), expected.end());

        std::vector<uint32_t> erased;
        for (const auto& r : vboard::flashhw::kFlashAreas) {
            if (std::strcmp(r.name, "NVRAM") == 0 || std::strcmp(r.name, "NVRAM_BACKUP") == 0) {
                continue;  // a full update erases and rewrites them
            }
            for (uint32_t b : TouchedBlocks(erases, r.offset, r.size)) {
                erased.push_back(b);
            }
        }
        EXPECT_EQ(erased, expected);
        for (uint32_t b : expected) {
            EXPECT_EQ(erases[b / kBlockSize], 1u) << std::hex << b;
        }
        // The signature block: one program of the block with 0xFFFFFFFF, one of "_FVH" last.
        EXPECT_EQ(programs[us.offset / kBlockSize], 2u);
        const auto log = board.Flash().ServiceLog();
        const auto lastWrite = std::find_if(log.rbegin(), log.rend(), [](const auto& c) {
            return c.smi == vboard::flashhw::kSmiFlashWrite;
        });
        ASSERT_NE(lastWrite, log.rend());
        EXPECT_EQ(lastWrite->offset, us.offset + vboard::flashhw::kVolumeSignatureOffset);
        EXPECT_EQ(lastWrite->length, 4u);
        const Bytes after = board.Flash().Image();
        EXPECT_EQ(std::memcmp(after.data() + us.offset + 40, "_FVH", 4), 0);
        // No erase of the signature's block after its first program.
        bool erasedAfter = false;
        bool programmed = false;
        for (const auto& c : log) {
            programmed |= c.smi == vboard::flashhw::kSmiFlashWrite && c.offset == us.offset;
            erasedAfter |=
                programmed && c.smi == vboard::flashhw::kSmiFlashErase && c.offset == us.offset;
        }
        EXPECT_FALSE(erasedAfter);
        EXPECT_EQ(FWXP_block_count, 0u);
    });
}

TEST(FullUpdate, UnchangedRegionIsSkippedWithOneNotificationPerBlockAndOneMore) {
    OnBoard(DefaultBoard(), [](Board& board) {
        FWXP_caller_id = kWritingCaller;
        vboard::ImageOptions o = BoardOptions();
        Bytes capsule = CapsuleOf(o);
        ASSERT_EQ(FWXP_check_bios_image(capsule.data(), 7, 0), FWXP_OK);
        board.Flash().ClearCounters();
        ASSERT_EQ(FWXP_update_bios_firmware(capsule.data(), 7, 0), FWXP_OK);
        const auto& bb = Region("FV_BB");
        EXPECT_TRUE(TouchedBlocks(board.Flash().EraseCounts(), bb.offset, bb.size).empty());
        // FV_BB is skipped as a whole: its blocks' notifications repeat the last step record.
        const auto steps = board.Flash().StepRecords();
        EXPECT_GE(steps.size(), bb.size / kBlockSize + 1);
        for (const auto& s : steps) {
            EXPECT_EQ(s.callback, 7u);
        }
    });
}

struct PartialCase {
    const char* name;
    uint32_t flags;
    bool usMainWritten;
    bool nvramWritten;
    bool clearNv;
    bool backupWhole;
};

class PartialUpdate : public ::testing::TestWithParam<PartialCase> {};

TEST_P(PartialUpdate, WritesWhatTheFlagsSelect) {
    const PartialCase c = GetParam();
    OnBoard(DefaultBoard(), [&](Board& board) {
        FWXP_caller_id = kWritingCaller;
        vboard::ImageOptions o;
        o.version = "18.26";
        o.changedRegion = "NVRAM";
        const Bytes image = vboard::BuildFlashImage(o);
        Bytes capsule = CapsuleOfImage(image);
        const Bytes before = board.Flash().Image();
        // With 0x800 the tool's ME pre-check runs before the check and between check and
        // update: its read leaves the flash's bytes in the data buffer the ClearNV request
        // uses, so a request without its terminator is seen as what it is.
        auto meCheck = [&] {
            if (c.clearNv) {
                uint32_t value = 7;
                ASSERT_EQ(FWXP_platform_specific_update_pre_check(1, &value), FWXP_OK);
                ASSERT_EQ(value, 0u);
            }
        };
        if (c.clearNv) {
            ASSERT_NE(before[7], 0) << "the byte behind the request's text is no terminator";
        }
        meCheck();
        ASSERT_EQ(CheckThenUpdate(capsule, c.flags, meCheck), FWXP_OK);
        const Bytes after = board.Flash().Image();
        const auto erases = board.Flash().EraseCounts();
        const auto& us = Region("FV_US_MAIN");
        const auto& main = Region("FV_MAIN");
        EXPECT_TRUE(SameRange(after, before, main.offset, main.size)) << "a partial update";
        EXPECT_EQ(!SameRange(after, before, us.offset, us.size), c.usMainWritten);
        if (c.usMainWritten) {
            // 0x1000 keeps no BSA_ block: the image's own lands in the flash.
            EXPECT_TRUE(SameRange(after, image, us.offset, us.size));
        }
        const auto& nv = Region("NVRAM");
        const auto programs = board.Flash().ProgramCounts();
        EXPECT_EQ(!TouchedBlocks(programs, nv.offset, nv.size).empty(), c.nvramWritten);
        EXPECT_TRUE(SameRange(after, c.nvramWritten ? image : before, nv.offset, nv.size));
        EXPECT_EQ(board.Flash().ClearNvRequests(), c.clearNv ? 2u : 0u) << "check and update";
        const auto& backup = Region("FV_BACKUP");
        EXPECT_EQ(SameRange(after, image, backup.offset, backup.size), c.backupWhole);
        const std::string store(after.begin() + vboard::flashhw::kSicfStoreOffset,
                                after.begin() + vboard::flashhw::kSicfStoreOffset + 200);
        EXPECT_NE(store.find("configuration of firmware 18.26"), std::string::npos);
        EXPECT_EQ(store.find("board 0001") != std::string::npos, !c.backupWhole);
        // A partial update never erases the NVRAM areas up front: a block erased there was
        // also written.
        for (uint32_t b : TouchedBlocks(erases, nv.offset, nv.size)) {
            EXPECT_TRUE(c.nvramWritten) << std::hex << b;
        }
    });
}

INSTANTIATE_TEST_SUITE_P(
    Flags, PartialUpdate,
    ::testing::Values(PartialCase{"SicfOnly", 0x100, false, false, false, false},
                      PartialCase{"ClearNv", 0x100 | 0x800, false, true, true, false},
                      PartialCase{"NoBsa", 0x100 | 0x1000, true, false, false, false},
                      PartialCase{"BackupWhole", 0x100 | 0x400, false, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PartialUpdate, NeedsTheVolumeSignaturesUnless0x2000) {
    OnBoard(DefaultBoard(), [](Board& board) {
        FWXP_caller_id = kWritingCaller;
        Bytes capsule = CapsuleOf(BoardOptions());
        const uint32_t broken = 0;
        board.Flash().PatchImage(Region("FV_MAIN").offset + 40, &broken, 4);
        board.Flash().ClearCounters();
        EXPECT_EQ(FWXP_check_bios_image(capsule.data(), 0, 0x100), FWXP_ERR_VOLUME_SIGNATURE);
        EXPECT_EQ(board.Flash().ChunksLoaded(), 0u);
        EXPECT_EQ(FWXP_check_bios_image(capsule.data(), 0, 0x100 | 0x2000), FWXP_OK);
        // A full update does not look at them.
        EXPECT_EQ(FWXP_check_bios_image(capsule.data(), 0, 0), FWXP_OK);
    });
}

TEST(FullUpdate, FtmActiveFlagIsSetOnlyByAnUpdateWith0x8000) {
    OnBoard(DefaultBoard(), [](Board& board) {
        FWXP_caller_id = kWritingCaller;
        const Guid guid = {
            0x4034591C, 0x48EA, 0x4CDC, {0x86, 0x4F, 0xE7, 0xCB, 0x61, 0xCF, 0xD0, 0xF2}};
        Bytes capsule = CapsuleOf(BoardOptions());
        ASSERT_EQ(FWXP_check_bios_image(capsule.data(), 0, 0x8000), FWXP_OK);
        EXPECT_FALSE(board.Variable("FTMActiveFlag", guid).has_value());
        ASSERT_EQ(FWXP_update_bios_firmware(capsule.data(), 0, 0x8000), FWXP_OK);
        EXPECT_EQ(board.Variable("FTMActiveFlag", guid), std::optional<Bytes>(Bytes{1}));
    });
}

// --- blocks that do not verify ---

struct FaultCase {
    const char* name;
    bool stuck;
    bool postDD;
};

class UnverifiedBlock : public ::testing::TestWithParam<FaultCase> {};

TEST_P(UnverifiedBlock, IsRetriedAndReportedAndTheSignatureStaysBlank) {
    const FaultCase c = GetParam();
    const auto& data = Region("FV_DATA");
    const uint32_t bad = data.offset + 5 * kBlockSize;
    OnBoard(
        DefaultBoard(),
        [&](Board& board) {
            FWXP_caller_id = kWritingCaller;
            vboard::ImageOptions o = BoardOptions();
            o.changedRegion = "FV_DATA";
            Bytes capsule = CapsuleOf(o);
            const Guid ftm = {
                0x4034591C, 0x48EA, 0x4CDC, {0x86, 0x4F, 0xE7, 0xCB, 0x61, 0xCF, 0xD0, 0xF2}};
            EXPECT_EQ(CheckThenUpdate(capsule, 0x8000), FWXP_ERR_VERIFY);
            char text[80];
            std::snprintf(text, sizeof text, "BIOS update failed: flash verify error at 0x%08X. ",
                          bad);
            EXPECT_STREQ(FWXP_message, text);
            EXPECT_EQ(board.Flash().EraseCounts()[bad / kBlockSize], 21u)
                << "the try and 20 retries";
            const auto post = board.Flash().PostCodes();
            EXPECT_EQ(std::count(post.begin(), post.end(), 0xDD) > 0, c.postDD);
            EXPECT_EQ(board.Flash().Cmos(kCmosUpdateMark), kCmosUpdateInProgress);
            const Bytes after = board.Flash().Image();
            EXPECT_EQ(Read32(after, Region("FV_US_MAIN").offset + 40), 0xFFFFFFFFu);
            EXPECT_FALSE(board.Variable("FTMActiveFlag", ftm).has_value());
            // The phase went on: the next block and the later regions are written.
            EXPECT_TRUE(SameRange(after, vboard::BuildFlashImage(o), bad + kBlockSize, kBlockSize));
            EXPECT_EQ(post.back(), 0xFF);
        },
        [&](Board& board) {
            (c.stuck ? board.Flash().Faults().stuckBlocks : board.Flash().Faults().lyingBlocks)
                .push_back(bad);
        });
}

INSTANTIATE_TEST_SUITE_P(Faults, UnverifiedBlock,
                         ::testing::Values(FaultCase{"StuckBits", true, true},
                                           FaultCase{"LyingProgram", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PowerCut, LeavesTheFlashAsItStandsAndAnUpdateAfterTheRestartCompletes) {
    OnBoard(
        DefaultBoard(),
        [](Board& board) {
            FWXP_caller_id = kWritingCaller;
            vboard::ImageOptions o = BoardOptions();
            o.changedRegion = "FV_DATA";
            const Bytes image = vboard::BuildFlashImage(o);
            Bytes capsule = CapsuleOfImage(image);
            EXPECT_EQ(CheckThenUpdate(capsule), FWXP_ERR_VERIFY);
            EXPECT_TRUE(board.Flash().PoweredOff());
            EXPECT_EQ(board.Flash().Counters().erases + board.Flash().Counters().programs, 150u);
            EXPECT_EQ(board.Flash().Cmos(kCmosUpdateMark), kCmosUpdateInProgress);
            board.Flash().Restart();
            EXPECT_EQ(CheckThenUpdate(capsule), FWXP_OK);
            const auto& r = Region("FV_DATA");
            EXPECT_TRUE(SameRange(board.Flash().Image(), image, r.offset, r.size));
            EXPECT_EQ(board.Flash().Cmos(kCmosUpdateMark), 0);
        },
        [](Board& board) { board.Flash().Faults().powerCutAfter = 150; });
}

// --- hostile capsules ---

TEST(HostileCapsule, ImageOffsetPastTheEndIsAFormatErrorBeforeAnythingLoads) {
    OnBoard(DefaultBoard(), [](Board& board) {
        FWXP_caller_id = kWritingCaller;
        Bytes capsule = CapsuleOf(BoardOptions());
        const uint16_t offset = 0x1001;
        std::memcpy(capsule.data() + 28, &offset, 2);
        const Bytes before = board.Flash().Image();
        EXPECT_EQ(FWXP_check_bios_image(capsule.data(), 0, 0), FWXP_ERR_CAPSULE_FORMAT);
        EXPECT_STREQ(FWXP_message,
                     "The file format is not correct. Ensure that the filename extension is .CAP.");
        // No check succeeded, so the update refuses the buffer before it reads the header.
        EXPECT_EQ(FWXP_update_bios_firmware(capsule.data(), 0, 0), FWXP_ERR_NOT_CHECKED);
        EXPECT_EQ(board.Flash().ChunksLoaded(), 0u);
        EXPECT_EQ(board.Flash().Image(), before);
        // A wrong size field still answers as a size error.
        const uint32_t size = 0x01000000;
        std::memcpy(capsule.data() + 24, &size, 4);
        EXPECT_EQ(FWXP_check_bios_image(capsule.data(), 0, 0), FWXP_ERR_CAPSULE_LOAD);
    });
}

TEST(HostileCapsule, SicfRecordLengthThatLeavesTheStoreEndsTheWalkAndNothingIsMerged) {
    OnBoard(DefaultBoard(), [](Board& board) {
        FWXP_caller_id = kWritingCaller;
        Bytes image = vboard::BuildFlashImage(BoardOptions());
        // The first record claims more than the store holds; the SICF record behind it is
        // never reached.
        const uint32_t huge = 0xFFFFFFF0;
        std::memcpy(image.data() + vboard::flashhw::kSicfStoreOffset + 12, &huge, 4);
        Bytes capsule = CapsuleOfImage(image);
        ASSERT_EQ(FWXP_check_bios_image(capsule.data(), 0, 0), FWXP_OK);
        EXPECT_EQ(FWXP_block_count, FullCount(false));
        const Bytes before = board.Flash().Image();
        ASSERT_EQ(FWXP_update_bios_firmware(capsule.data(), 0, 0), FWXP_OK);
        EXPECT_TRUE(SameRange(board.Flash().Image(), before, vboard::flashhw::kSicfStoreOffset,
                              vboard::flashhw::kSicfStoreSize));
    });
}

// --- board data that an update must keep ---

// Nothing reached the chip, no ClearNV request went out, and no write phase began.
void ExpectNothingWritten(Board& board, const Bytes& before) {
    EXPECT_EQ(board.Flash().Counters().erases, 0u);
    EXPECT_EQ(board.Flash().Counters().programs, 0u);
    EXPECT_EQ(board.Flash().ClearNvRequests(), 0u);
    EXPECT_TRUE(board.Flash().ServiceLog().empty());
    const auto post = board.Flash().PostCodes();
    EXPECT_EQ(std::count(post.begin(), post.end(), 0xF0), 0) << "the write phase began";
    EXPECT_TRUE(board.Flash().Image() == before) << "the flash changed";
}

constexpr uint32_t kBsaData = vboard::kBsaBlockOffset + vboard::flashhw::kBsaHeaderSize;

void PutBsaLength(uint8_t* region, uint32_t at, uint32_t length) {
    std::memcpy(region + at + 4, &length, 4);
}

// What FV_US_MAIN holds after a successful update.
enum class UsMain { kBoardBlockKept, kCapsulesBlock, kUntouched };

struct BsaCase {
    const char* name;
    std::function<void(uint8_t* image)> capsule;  // on the capsule's image
    std::function<void(Board&)> flash;            // on the board's flash before the check
    uint32_t flags;
    uint32_t result;
    const char* message;  // of a refusal
    UsMain usMain;
};

class BsaBlock : public ::testing::TestWithParam<BsaCase> {};

TEST_P(BsaBlock, OfTheBoardIsKeptOrTheCallRefusedBeforeAnythingIsWritten) {
    const BsaCase c = GetParam();
    OnBoard(DefaultBoard(), [&](Board& board) {
        FWXP_caller_id = kWritingCaller;
        vboard::ImageOptions o = BoardOptions();
        o.serial = "factory";  // the capsule's BSA_ data are not the board's
        o.changedRegion = "FV_DATA";
        Bytes image = vboard::BuildFlashImage(o);
        if (c.capsule) {
            c.capsule(image.data());
        }
        if (c.flash) {
            c.flash(board);
        }
        board.Flash().ClearCounters();
        const Bytes before = board.Flash().Image();
        Bytes capsule = CapsuleOfImage(image);
        EXPECT_EQ(CheckThenUpdate(capsule, c.flags), c.result);
        const auto& us = Region("FV_US_MAIN");
        const Bytes after = board.Flash().Image();
        if (c.result != FWXP_OK) {
            EXPECT_STREQ(FWXP_message, c.message);
            ExpectNothingWritten(board, before);
            // The update refuses it as well, after a check that was told to let it go.
            Bytes again = CapsuleOfImage(image);
            ASSERT_EQ(FWXP_check_bios_image(again.data(), 0, c.flags | 0x1000), FWXP_OK);
            board.Flash().ClearCounters();
            EXPECT_EQ(FWXP_update_bios_firmware(again.data(), 0, c.flags), c.result);
            EXPECT_STREQ(FWXP_message, c.message);
            ExpectNothingWritten(board, before);
            return;
        }
        switch (c.usMain) {
            case UsMain::kBoardBlockKept:
                EXPECT_TRUE(SameRange(after, before, kBsaData, vboard::kBsaDataLength));
                break;
            case UsMain::kCapsulesBlock:
                EXPECT_TRUE(SameRange(after, image, us.offset, us.size));
                break;
            case UsMain::kUntouched:
                EXPECT_TRUE(SameRange(after, before, us.offset, us.size));
                break;
        }
        if ((c.flags & 0x100) == 0) {
            const auto& data = Region("FV_DATA");
            EXPECT_TRUE(SameRange(after, image, data.offset, data.size)) << "the update wrote";
        }
    });
}

constexpr char kNoneFits[] =
    "BSA_ block not kept: the flash's has 512 bytes, the capsule has none that fits FV_US_MAIN. ";

void DropBsaMarker(uint8_t* image) {
    std::memcpy(image + vboard::kBsaBlockOffset, "BSX_", 4);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BsaBlock,
    ::testing::Values(
        BsaCase{"SameLengthKeepsTheBoards", {}, {}, 0, FWXP_OK, "", UsMain::kBoardBlockKept},
        BsaCase{"CapsuleWithoutBlock", DropBsaMarker, {}, 0, 0x80001004, kNoneFits, {}},
        BsaCase{"CapsuleBlockPastTheRegion",
                [](uint8_t* image) { PutBsaLength(image, vboard::kBsaBlockOffset, 0x7FFFFFFF); },
                {},
                0,
                0x80001004,
                kNoneFits,
                {}},
        BsaCase{"CapsuleBlockOfAnotherLength",
                [](uint8_t* image) { PutBsaLength(image, vboard::kBsaBlockOffset, 0x100); },
                {},
                0,
                0x80001004,
                "BSA_ block not kept: the flash's has 512 bytes, the capsule's 256. ",
                {}},
        // A marker before the capsule's block is what the search finds.
        BsaCase{"CapsuleWithAnEarlierMarker",
                [](uint8_t* image) {
                    const uint32_t at = Region("FV_US_MAIN").offset + 0x800;
                    std::memcpy(image + at, "BSA_", 4);
                    PutBsaLength(image, at, 0x10);
                },
                {},
                0,
                0x80001004,
                "BSA_ block not kept: the flash's has 512 bytes, the capsule's 16. ",
                {}},
        BsaCase{"NoBsaFlagWritesTheCapsulesRegion",
                DropBsaMarker,
                {},
                0x1000,
                FWXP_OK,
                "",
                UsMain::kCapsulesBlock},
        BsaCase{"PartialUpdateLeavesFvUsMain",
                DropBsaMarker,
                {},
                0x100,
                FWXP_OK,
                "",
                UsMain::kUntouched},
        BsaCase{"FlashWithoutBlock", DropBsaMarker,
                [](Board& board) { board.Flash().PatchImage(vboard::kBsaBlockOffset, "BSY_", 4); },
                0, FWXP_OK, "", UsMain::kCapsulesBlock},
        BsaCase{"FlashBlockPastTheRegion",
                [](uint8_t* image) { PutBsaLength(image, vboard::kBsaBlockOffset, 0x100); },
                [](Board& board) {
                    const uint32_t huge = 0x00100000;
                    board.Flash().PatchImage(vboard::kBsaBlockOffset + 4, &huge, 4);
                },
                0, FWXP_OK, "", UsMain::kCapsulesBlock}),
    [](const auto& info) { return std::string(info.param.name); });

struct SicfCase {
    const char* name;
    std::function<void(uint8_t* store)> capsule;  // on the capsule's store
    bool noWorkBufferAtCheck;
    bool noWorkBufferAtUpdate;
    uint32_t flags;
    uint32_t result;
    const char* message;  // of a refusal
};

class SicfStore : public ::testing::TestWithParam<SicfCase> {};

TEST_P(SicfStore, IsMergedBeforeAnythingIsWrittenOrTheCallRefused) {
    const SicfCase c = GetParam();
    constexpr uint32_t kStore = vboard::flashhw::kSicfStoreOffset;
    constexpr uint32_t kStoreSize = vboard::flashhw::kSicfStoreSize;
    OnBoard(DefaultBoard(), [&](Board& board) {
        FWXP_caller_id = kWritingCaller;
        vboard::ImageOptions o = BoardOptions();
        o.version = "18.26";
        Bytes image = vboard::BuildFlashImage(o);
        if (c.capsule) {
            c.capsule(image.data() + kStore);
        }
        Bytes capsule = CapsuleOfImage(image);
        // Every work buffer the library allocates lies above the firmware's own buffers.
        const vboard::RefusedMap noWorkBuffer{0x60000000, 0x7A000000};
        if (c.noWorkBufferAtCheck) {
            board.LiveFaults().refusedMaps.push_back(noWorkBuffer);
        }
        const Bytes before = board.Flash().Image();
        const uint32_t result = CheckThenUpdate(capsule, c.flags, [&] {
            if (c.noWorkBufferAtUpdate) {
                board.LiveFaults().refusedMaps.push_back(noWorkBuffer);
            }
            board.Flash().ClearCounters();
        });
        EXPECT_EQ(result, c.result);
        const Bytes after = board.Flash().Image();
        if (c.result != FWXP_OK) {
            EXPECT_STREQ(FWXP_message, c.message);
            ExpectNothingWritten(board, before);
            return;
        }
        const std::string store(after.begin() + kStore, after.begin() + kStore + kStoreSize);
        if ((c.flags & 0x400) != 0) {
            EXPECT_TRUE(
                SameRange(after, image, Region("FV_BACKUP").offset, Region("FV_BACKUP").size));
        } else if (store.find("configuration of firmware 18.26") == std::string::npos) {
            EXPECT_TRUE(SameRange(after, before, kStore, kStoreSize)) << "no record, no write";
        } else {
            EXPECT_NE(store.find("board data board 0001"), std::string::npos);
        }
    });
}

void RenameSicfRecord(uint8_t* store) {
    // The sample store's third record is its SICF record.
    uint32_t at = vboard::flashhw::kSicfStoreHeaderSize;
    for (int i = 0; i < 2; ++i) {
        uint32_t length;
        std::memcpy(&length, store + at + 4, 4);
        at += 8 + ((length + 3) & ~3u);
    }
    ASSERT_EQ(std::memcmp(store + at, "SICF", 4), 0);
    std::memcpy(store + at, "SICX", 4);
}

// One SICF record that fills the capsule's store: with the board's records it cannot fit.
void FillStoreWithSicf(uint8_t* store) {
    const uint32_t length = vboard::flashhw::kSicfStoreSize - 16;
    std::memcpy(store + 8, "SICF", 4);
    std::memcpy(store + 12, &length, 4);
    std::memset(store + 16, 'c', length);
}

constexpr char kNoWorkBuffer[] = "SICF store not merged: no work buffer. ";

INSTANTIATE_TEST_SUITE_P(
    Cases, SicfStore,
    ::testing::Values(
        SicfCase{"Merged", {}, false, false, 0, FWXP_OK, ""},
        SicfCase{"NoWorkBufferAtTheCheck", {}, true, false, 0, 0x80001005, kNoWorkBuffer},
        // With 0x800 too: the ClearNV request of the update never goes out.
        SicfCase{"NoWorkBufferAtTheUpdate", {}, false, true, 0x800, 0x80001005, kNoWorkBuffer},
        SicfCase{"MergedRecordsPast16KB", FillStoreWithSicf, false, false, 0, 0x80001005,
                 "SICF store not merged: the records exceed 16 KB. "},
        SicfCase{"BackupWholeNeedsNoMerge", FillStoreWithSicf, true, false, 0x400, FWXP_OK, ""},
        SicfCase{"StoreWithoutSicfRecord", RenameSicfRecord, true, false, 0, FWXP_OK, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostileCapsule, VolumeHeaderLengthsAreBoundedByTheBlock) {
    OnBoard(DefaultBoard(), [](Board& board) {
        FWXP_caller_id = kWritingCaller;
        Bytes image = vboard::BuildFlashImage(BoardOptions());
        for (const char* name : {"FV_DATA", "FV_MAIN"}) {
            const uint32_t at = Region(name).offset;
            const uint16_t header = 0xFFFF;
            const uint16_t ext = std::strcmp(name, "FV_DATA") == 0 ? 0xFFF8 : 0x0FF0;
            std::memcpy(image.data() + at + 48, &header, 2);
            std::memcpy(image.data() + at + 52, &ext, 2);
        }
        Bytes capsule = CapsuleOfImage(image);
        ASSERT_EQ(CheckThenUpdate(capsule), FWXP_OK);
        EXPECT_TRUE(SameRange(board.Flash().Image(), image, Region("FV_DATA").offset, kBlockSize));
    });
}
