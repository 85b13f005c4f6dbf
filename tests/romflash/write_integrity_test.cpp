// What the write phase leaves verified and recoverable: volume header bytes are compared once
// their block is final, a header that claims too much is verified whole, an unanswered erase or
// write is no success, one NVRAM copy stays whole throughout, and an identity block that this
// process's own write destroyed does not lock the board out of the next update.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/romflash/romflash_fixture.h"

using namespace romflash_test;
using vboard::Board;
using vboard::flashhw::kBlockSize;

namespace {

constexpr uint32_t kFvData = 0x590000;
constexpr uint32_t kHeaderSkip = 0x48 + 0x14 + 24;  // the sample volumes' header and extension

bool Mentions(const std::vector<std::string>& findings, uint32_t block) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", block);
    return std::any_of(findings.begin(), findings.end(),
                       [&](const std::string& f) { return f.find(text) != std::string::npos; });
}

std::string VerifyError(uint32_t at) {
    char text[80];
    std::snprintf(text, sizeof text, "BIOS update failed: flash verify error at 0x%08X. ", at);
    return text;
}

}  // namespace

// FV_DATA's first block carries data only in its header (byte 85 cleared to 0), so its faults
// show only in the bytes that the first compare after the write leaves out: a lying program
// leaves the erased header, and with seed 4 the block's stuck bits at header bytes 71, 85 and
// 110 stay set while every stuck bit behind the header meets an erased byte.
struct HeaderFaultCase {
    const char* name;
    bool stuck;  // else lying
    uint32_t seed;
};

class VolumeHeaderFault : public ::testing::TestWithParam<HeaderFaultCase> {};

TEST_P(VolumeHeaderFault, InTheBytesTheFirstCompareSkipsIsFoundOnceTheBlockIsFinal) {
    const HeaderFaultCase c = GetParam();
    OnBoard(
        DefaultBoard(),
        [](Board& board) {
            FWXP_caller_id = kWritingCaller;
            Bytes image = vboard::BuildFlashImage(BoardOptions());
            std::fill(image.begin() + kFvData + kHeaderSkip, image.begin() + kFvData + kBlockSize,
                      0xFF);
            image[kFvData + 85] = 0x00;
            Bytes capsule = CapsuleOfImage(image);
            EXPECT_EQ(CheckThenUpdate(capsule), FWXP_ERR_VERIFY);
            EXPECT_EQ(FWXP_message, VerifyError(kFvData));
            EXPECT_TRUE(Mentions(board.Flash().Findings(), kFvData)) << "the board saw it too";
            // The fixture shows what it is meant to: only header bytes differ.
            const Bytes after = board.Flash().Image();
            EXPECT_NE(after[kFvData + 85], image[kFvData + 85]);
            EXPECT_TRUE(std::equal(after.begin() + kFvData + kHeaderSkip,
                                   after.begin() + kFvData + kBlockSize,
                                   image.begin() + kFvData + kHeaderSkip));
        },
        [&](Board& board) {
            board.Flash().Faults().seed = c.seed;
            (c.stuck ? board.Flash().Faults().stuckBlocks : board.Flash().Faults().lyingBlocks)
                .push_back(kFvData);
        });
}

INSTANTIATE_TEST_SUITE_P(Faults, VolumeHeaderFault,
                         ::testing::Values(HeaderFaultCase{"LyingProgram", false, 1},
                                           HeaderFaultCase{"StuckBits", true, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VolumeHeader, ThatClaimsMoreThanAValidHeaderIsVerifiedWholeWithItsRetries) {
    OnBoard(
        DefaultBoard(),
        [](Board& board) {
            FWXP_caller_id = kWritingCaller;
            vboard::ImageOptions o = BoardOptions();
            o.changedRegion = "FV_DATA";
            Bytes image = vboard::BuildFlashImage(o);
            const uint16_t claimed = 0xFFFF;
            std::memcpy(image.data() + kFvData + vboard::flashhw::kVolumeHeaderLengthOffset,
                        &claimed, 2);
            Bytes capsule = CapsuleOfImage(image);
            EXPECT_EQ(CheckThenUpdate(capsule), FWXP_ERR_VERIFY);
            EXPECT_EQ(FWXP_message, VerifyError(kFvData));
            EXPECT_EQ(board.Flash().ProgramCounts()[kFvData / kBlockSize], 21u)
                << "the try and 20 retries, as for any block that does not verify";
            EXPECT_TRUE(Mentions(board.Flash().Findings(), kFvData));
        },
        [](Board& board) { board.Flash().Faults().lyingBlocks.push_back(kFvData); });
}

TEST(FlashService, UnansweredEraseAndWriteAreMarkedFailedAndTheUpdateFails) {
    OnBoard(DefaultBoard(), [](Board& board) {
        FWXP_caller_id = kWritingCaller;
        vboard::ImageOptions o = BoardOptions();
        o.changedRegion = "FV_US_MR_ROM";
        Bytes capsule = CapsuleOf(o);
        ASSERT_EQ(FWXP_check_bios_image(capsule.data(), 0, 0), FWXP_OK);
        board.Flash().Faults().serviceSilent = true;
        const Bytes before = board.Flash().Image();
        EXPECT_EQ(FWXP_update_bios_firmware(capsule.data(), 0, 0), FWXP_ERR_VERIFY);
        const auto post = board.Flash().PostCodes();
        EXPECT_GT(std::count(post.begin(), post.end(), 0xCC), 0) << "erase not answered";
        EXPECT_GT(std::count(post.begin(), post.end(), 0xDD), 0) << "write not answered";
        EXPECT_EQ(board.Flash().Image(), before);
    });
}

// Each copy is invalid from its first erase to its last write; the two spans must not meet.
TEST(FullUpdate, KeepsOneNvramCopyWholeAtEveryStep) {
    OnBoard(DefaultBoard(), [](Board& board) {
        FWXP_caller_id = kWritingCaller;
        vboard::ImageOptions next;
        next.version = "18.26";
        Bytes image = vboard::BuildFlashImage(next);
        // Copies that already hold the image's bytes are not rewritten: these two differ.
        for (const char* name : {"NVRAM", "NVRAM_BACKUP"}) {
            image[Region(name).offset + 5 * kBlockSize] ^= 0x5A;
        }
        Bytes capsule = CapsuleOfImage(image);
        ASSERT_EQ(CheckThenUpdate(capsule), FWXP_OK);
        struct Span {
            int64_t first = -1;
            int64_t last = -1;
        };
        auto spanOf = [&](const char* name) {
            const auto& r = Region(name);
            Span s;
            const auto log = board.Flash().ServiceLog();
            for (size_t i = 0; i < log.size(); ++i) {
                const bool inside = log[i].offset >= r.offset && log[i].offset < r.offset + r.size;
                const bool changes = log[i].smi == vboard::flashhw::kSmiFlashErase ||
                                     log[i].smi == vboard::flashhw::kSmiFlashWrite;
                if (inside && changes) {
                    s.first = s.first < 0 ? int64_t(i) : s.first;
                    s.last = int64_t(i);
                }
            }
            return s;
        };
        const Span nvram = spanOf("NVRAM");
        const Span backup = spanOf("NVRAM_BACKUP");
        ASSERT_GE(nvram.first, 0);
        ASSERT_GE(backup.first, 0);
        EXPECT_LT(backup.last, nvram.first) << "NVRAM_BACKUP is whole before NVRAM is erased";
        const Bytes after = board.Flash().Image();
        for (const char* name : {"NVRAM", "NVRAM_BACKUP"}) {
            const auto& r = Region(name);
            EXPECT_TRUE(std::equal(after.begin() + r.offset, after.begin() + r.offset + r.size,
                                   image.begin() + r.offset))
                << name;
        }
    });
}

struct LostIdentityCase {
    const char* name;
    bool ownWrite;   // this process's update destroyed the block (else another hand did)
    bool readFirst;  // the library read the block before it was lost
    uint32_t result;
};

class LostIdentity : public ::testing::TestWithParam<LostIdentityCase> {};

TEST_P(LostIdentity, IsTakenFromTheFirstReadOnlyWhenThisProcessDestroyedIt) {
    const LostIdentityCase c = GetParam();
    const uint32_t idBlock = vboard::kIdLocatorOffset;
    OnBoard(DefaultBoard(), [&](Board& board) {
        FWXP_caller_id = kWritingCaller;
        vboard::ImageOptions o = BoardOptions();
        o.version = "18.26";  // rewrites the identity block's flash block
        Bytes capsule = CapsuleOf(o);
        const Bytes blank(kBlockSize, 0xFF);
        if (c.readFirst) {
            Bytes copy = capsule;
            ASSERT_EQ(FWXP_check_bios_image(copy.data(), 0, 0), FWXP_OK);
        }
        if (c.ownWrite) {
            board.Flash().Faults().lyingBlocks.push_back(idBlock);
            Bytes copy = capsule;
            EXPECT_EQ(CheckThenUpdate(copy), FWXP_ERR_VERIFY);
            board.Flash().Faults().lyingBlocks.clear();
        } else {
            board.Flash().PatchImage(idBlock, blank.data(), kBlockSize);
        }
        const Bytes flashNow = board.Flash().Image();
        ASSERT_TRUE(std::equal(blank.begin(), blank.end(), flashNow.begin() + idBlock))
            << "the block is gone";
        EXPECT_EQ(CheckThenUpdate(capsule), c.result);
        if (c.result == FWXP_OK) {
            const Bytes after = board.Flash().Image();
            const Bytes image = vboard::BuildFlashImage(o);
            EXPECT_TRUE(std::equal(after.begin() + idBlock, after.begin() + idBlock + kBlockSize,
                                   image.begin() + idBlock));
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, LostIdentity,
                         ::testing::Values(LostIdentityCase{"ByThisProcessesUpdate", true, true,
                                                            FWXP_OK},
                                           LostIdentityCase{"ByAnotherHandAfterARead", false, true,
                                                            FWXP_ERR_NO_ID_BLOCK},
                                           LostIdentityCase{"BeforeTheProcessStarted", false, false,
                                                            FWXP_ERR_NO_ID_BLOCK}),
                         [](const auto& info) { return std::string(info.param.name); });
