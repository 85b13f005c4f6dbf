// Lazy regions and the flash built on first use: a board that nobody asks about its flash never
// builds the 16 MB chip, and whichever use comes first, the bytes seen and the board saved are
// the ones an eagerly built flash gives.
#include <cstring>
#include <functional>

#include "romflash/flash_records.h"
#include "sim/vboard/flash_facts.h"
#include "sim/vboard/flash_image.h"
#include "sim/vboard/physical_memory.h"
#include "tests/sim/board_fixture.h"

namespace simtest {
namespace {

using Bytes = std::vector<uint8_t>;
using vboard::flashhw::kBlockSize;
using vboard::flashhw::kFlashWindowBase;

TEST(LazyRegion, FillerRunsOnceWhenTheBytesAreFirstReached) {
    vboard::PhysicalMemory memory;
    int fills = 0;
    vboard::Region& lazy =
        memory.AddLazy(0x10000, 0x2000, vboard::RegionKind::Ram, "lazy", [&](uint8_t* bytes) {
            ++fills;
            std::memset(bytes, 0x5A, 0x2000);
        });
    memory.Add(0x20000, 0x1000, vboard::RegionKind::Ram, "eager");
    EXPECT_FALSE(lazy.Materialized());
    uint8_t eager[4];
    memory.Read(0x20000, eager, sizeof eager);
    EXPECT_EQ(Bytes(eager, eager + 4), Bytes(4, 0)) << "eager regions read zeroed";
    EXPECT_EQ(fills, 0) << "reaching another region leaves the lazy one alone";

    // A read that starts in unbacked space and runs into the lazy region fills it first.
    uint8_t across[4];
    memory.Read(0x10000 - 2, across, sizeof across);
    EXPECT_EQ(Bytes(across, across + 4), (Bytes{0xFF, 0xFF, 0x5A, 0x5A}));
    EXPECT_TRUE(lazy.Materialized());
    const uint8_t b = 0x11;
    memory.Write(0x10001, &b, 1);
    EXPECT_EQ(lazy.Data()[1], 0x11);
    EXPECT_EQ(fills, 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(lazy.Data()) % 4096, 0u) << "page aligned";
    EXPECT_THROW(memory.AddLazy(0x11000, 0x1000, vboard::RegionKind::Ram, "overlap", nullptr),
                 std::invalid_argument);
}

// A 4 KB block of FV_DATA given in a profile, changed from the default image, and the block
// after it given with the default's own bytes.
constexpr uint32_t kChangedBlock = 0x5A1000;
constexpr uint32_t kSameBlock = 0x5A2000;

std::string Base64(const Bytes& bytes) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t n = uint32_t(bytes[i]) << 16;
        n |= i + 1 < bytes.size() ? uint32_t(bytes[i + 1]) << 8 : 0;
        n |= i + 2 < bytes.size() ? bytes[i + 2] : 0;
        out += kDigits[n >> 18 & 63];
        out += kDigits[n >> 12 & 63];
        out += i + 1 < bytes.size() ? kDigits[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
    }
    return out;
}

Bytes DefaultBlock(uint32_t offset) {
    const Bytes& image = vboard::DefaultBoardImage();
    return Bytes(image.begin() + offset, image.begin() + offset + kBlockSize);
}

Bytes ChangedBlock() {
    Bytes block = DefaultBlock(kChangedBlock);
    for (size_t i = 0; i < block.size(); i += 97) {
        block[i] = uint8_t(~block[i]);
    }
    return block;
}

class LazyFlashTest : public BoardTest {
protected:
    void SetUp() override {
        nlohmann::ordered_json profile = vboard::Board::DefaultProfile();
        profile["flash"]["blocks"] = {{"0x005A1000", Base64(ChangedBlock())},
                                      {"0x005A2000", Base64(DefaultBlock(kSameBlock))}};
        profile_ = profile;
        Use(profile);
    }
    // The image an eagerly built flash holds: the default with the profile's blocks.
    static Bytes Expected() {
        Bytes image = vboard::DefaultBoardImage();
        const Bytes changed = ChangedBlock();
        std::memcpy(image.data() + kChangedBlock, changed.data(), changed.size());
        return image;
    }
    // A flash-service read of n bytes at offset, as the library makes it; answers the status.
    uint8_t ServiceRead(uint32_t offset, uint32_t n) {
        romflash::FlashBufferRecord qfbk{};
        board_->ReadPhys(board_->Flash().FlashBufferRecordAddress(), &qfbk, sizeof qfbk);
        Out8(vboard::flashhw::kFlashCommandPort, vboard::flashhw::kSmiFlashRead);
        romflash::FlashParamBlock param{qfbk.dataBuffer, 0, offset, n, 0xEE};
        WriteMapped(qfbk.paramBlock, &param, sizeof param);
        KvioRegisterSet registers{};
        registers.value[vboard::flashhw::kRegBufferLow] = qfbk.paramBlock;
        SetPortValReg(board_->SmiCommandPort(), vboard::flashhw::kSmiFlashRead, 1, registers);
        dataBuffer_ = qfbk.dataBuffer;
        return ReadMapped(qfbk.paramBlock + offsetof(romflash::FlashParamBlock, status), 1)[0];
    }

    nlohmann::ordered_json profile_;
    uint32_t dataBuffer_ = 0;
};

TEST_F(LazyFlashTest, WhatTheBoardDoesWithoutTheFlashLeavesItUnbuilt) {
    // Memory, ports, the firmware's buffers, the flash side door's counters and logs, a save.
    ReadMapped(board_->RambAddress(), 64);
    ReadMapped(0xE0000, 0x20000);
    ReadMapped(0xC0000000, 0x100000);
    ReadMapped(board_->Flash().FlashBufferRecordAddress(), 64);
    In(0x71, 1);
    EXPECT_EQ(board_->Flash().Counters().erases, 0u);
    EXPECT_EQ(board_->Flash().EraseCounts(), std::vector<uint32_t>(0x1000, 0));
    EXPECT_EQ(board_->Flash().ProgramCounts(), std::vector<uint32_t>(0x1000, 0));
    board_->Flash().ClearCounters();
    EXPECT_FALSE(board_->Flash().PoweredOff());
    EXPECT_FALSE(board_->Flash().SessionOpen());
    const auto saved = board_->SaveState();
    EXPECT_FALSE(board_->Flash().ContentsBuilt());

    // The block given with the default's bytes is no difference; the changed one is.
    ASSERT_TRUE(saved["flash"]["blocks"].is_object());
    EXPECT_EQ(saved["flash"]["blocks"].size(), 1u);
    EXPECT_EQ(saved["flash"]["blocks"].value("0x005A1000", ""), Base64(ChangedBlock()));
}

TEST_F(LazyFlashTest, EveryFirstUseSeesTheImageWithTheProfilesBlocks) {
    const Bytes expected = Expected();
    auto window = [&](uint32_t offset, uint32_t n) {
        return Bytes(expected.begin() + offset, expected.begin() + offset + n);
    };
    struct FirstUse {
        const char* name;
        std::function<void()> use;
    };
    const FirstUse uses[] = {
        {"a mapping inside the window",
         [&] {
             EXPECT_EQ(ReadMapped(kFlashWindowBase + kChangedBlock, kBlockSize),
                       window(kChangedBlock, kBlockSize));
         }},
        {"a composed mapping that runs into the window",
         [&] {
             const Bytes seen = ReadMapped(kFlashWindowBase - 8, 24);
             EXPECT_EQ(Bytes(seen.begin(), seen.begin() + 8), Bytes(8, 0xFF));
             EXPECT_EQ(Bytes(seen.begin() + 8, seen.end()), window(0, 16));
         }},
        {"a physical read of the window",
         [&] {
             Bytes seen(64);
             board_->ReadPhys(kFlashWindowBase + kChangedBlock + 0x40, seen.data(), seen.size());
             EXPECT_EQ(seen, window(kChangedBlock + 0x40, 64));
         }},
        {"a flash-service read",
         [&] {
             ASSERT_EQ(ServiceRead(kChangedBlock + 0x100, 256), 0);
             EXPECT_EQ(ReadMapped(dataBuffer_, 256), window(kChangedBlock + 0x100, 256));
         }},
        {"the side door's image", [&] { EXPECT_EQ(board_->Flash().Image(), expected); }},
    };
    for (const FirstUse& first : uses) {
        SCOPED_TRACE(first.name);
        Use(profile_);
        ASSERT_FALSE(board_->Flash().ContentsBuilt());
        first.use();
        EXPECT_TRUE(board_->Flash().ContentsBuilt());
        // Chip and window agree whichever came first.
        EXPECT_EQ(board_->Flash().Image(), expected);
        EXPECT_EQ(ReadMapped(kFlashWindowBase, vboard::flashhw::kFlashSize), expected);
        EXPECT_EQ(board_->SaveState(), vboard::Board::Create(profile_)->SaveState())
            << "a board saved after the flash was built is the board saved before";
    }
}

TEST_F(LazyFlashTest, AWholeNewImageReplacesTheUnbuiltFlash) {
    Bytes image = vboard::DefaultBoardImage();
    image[kSameBlock + 5] ^= 0x81;
    board_->Flash().SetImage(image);
    EXPECT_EQ(board_->Flash().Image(), image) << "the profile's blocks are gone with the rest";
    EXPECT_EQ(ReadMapped(kFlashWindowBase + kChangedBlock, kBlockSize),
              DefaultBlock(kChangedBlock));
    EXPECT_EQ(ReadMapped(kFlashWindowBase + kSameBlock, 8),
              Bytes(image.begin() + kSameBlock, image.begin() + kSameBlock + 8));
    const auto saved = board_->SaveState();
    ASSERT_EQ(saved["flash"]["blocks"].size(), 1u);
    EXPECT_TRUE(saved["flash"]["blocks"].contains("0x005A2000"));

    // A write through a mapping of the window is still dropped at the unmap.
    uintptr_t handle = 0;
    auto* p = static_cast<uint8_t*>(
        MapPhysToLin(uintptr_t(kFlashWindowBase + kChangedBlock), 16, &handle));
    ASSERT_NE(p, nullptr);
    p[0] = uint8_t(~p[0]);
    UnmapPhysicalMemory(handle, p);
    EXPECT_EQ(ReadMapped(kFlashWindowBase + kChangedBlock, 16),
              Bytes(image.begin() + kChangedBlock, image.begin() + kChangedBlock + 16));
    EXPECT_EQ(board_->Flash().Counters().windowWritesDropped, 1u);

    // A shorter image replaces only its own length: the rest stays as the profile made it.
    Use(profile_);
    const Bytes head(kBlockSize, 0x3C);
    board_->Flash().SetImage(head);
    Bytes expected = Expected();
    std::memcpy(expected.data(), head.data(), head.size());
    EXPECT_EQ(board_->Flash().Image(), expected);
}

}  // namespace
}  // namespace simtest
