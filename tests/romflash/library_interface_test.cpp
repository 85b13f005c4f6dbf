// The update library as the flashing tool meets it: the shared library of this tree's width,
// opened by path in a fresh child process on a fresh board, its exports bound by name. An update
// writes only the capsule the last successful check left; null pointers are refused.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "romflash/romflash.h"
#include "sim/vboard/acpi_tables.h"
#include "sim/vboard/board.h"
#include "sim/vboard/flash_firmware.h"
#include "sim/vboard/flash_image.h"
#include "tests/support/scenario.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kWritingCaller = 0x0100;
constexpr uint32_t kNotChecked = 0x80001003;
constexpr uint32_t kNullPointer = 0x80000031;
constexpr uint32_t kBufferSize = 0x80000021;
constexpr uint32_t kCapsuleHeader = 0x1000;
constexpr uint32_t kSicfStore = 0x564000;
constexpr uint32_t kFlashSize = 0x01000000;

struct Library {
    Library() {
        handle = dlopen(ROMFLASH_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            throw std::runtime_error(dlerror());
        }
        check = Bind<FwxpImageFn>("FWXP_check_bios_image");
        update = Bind<FwxpImageFn>("FWXP_update_bios_firmware");
        getImage = Bind<FwxpGetImageFn>("FWXP_get_bios_image");
        preCheck = Bind<FwxpPreCheckFn>("FWXP_platform_specific_update_pre_check");
        callerId = Bind<uint32_t*>("FWXP_caller_id");
        message = Bind<const char*>("FWXP_message");
    }
    template <typename T>
    T Bind(const char* name) {
        void* symbol = dlsym(handle, name);
        if (symbol == nullptr) {
            throw std::runtime_error(name);
        }
        return reinterpret_cast<T>(symbol);
    }

    void* handle;
    FwxpImageFn check;
    FwxpImageFn update;
    FwxpGetImageFn getImage;
    FwxpPreCheckFn preCheck;
    uint32_t* callerId;
    const char* message;
};

// The library keeps the DSDT mappings of its buffer lookup and the firmware's buffers mapped
// for the process.
void OnBoard(const std::function<void(vboard::Board&, Library&)>& body) {
    scenario::WithBoard(
        vboard::Board::DefaultProfile(),
        [&](vboard::Board& board) {
            Library library;
            *library.callerId = kWritingCaller;
            body(board, library);
        },
        [](vboard::Board& board) {
            board.KeepMappingsOf(vboard::AcpiSettings{}.tablesAddress, vboard::kTablesRegionSize);
            board.KeepMappingsOf(vboard::kFirmwareBufferBase, vboard::kFirmwareBufferSize);
        });
}

// A capsule as a vendor ships it: factory board data, which the check replaces by the board's.
Bytes Capsule(const char* version, const char* changedRegion = "") {
    vboard::ImageOptions o;
    o.version = version;
    o.changedRegion = changedRegion;
    return vboard::WrapCapsule(vboard::BuildFlashImage(o));
}

bool NothingWritten(vboard::Board& board, const Bytes& before) {
    const vboard::FlashCounters c = board.Flash().Counters();
    return c.erases == 0 && c.programs == 0 && board.Flash().Image() == before;
}

// What happens between the check (on `checked`) and the update (on `updated`).
struct BindingCase {
    const char* name;
    std::function<void(Bytes& checked, Bytes& updated)> between;
};

class UpdateBinding : public ::testing::TestWithParam<BindingCase> {};

TEST_P(UpdateBinding, RefusesAnyBufferButTheCheckedOneAndWritesNothing) {
    OnBoard([](vboard::Board& board, Library& lib) {
        Bytes checked = Capsule("18.26");
        ASSERT_EQ(lib.check(checked.data(), 0, 0), FWXP_OK);
        Bytes updated = checked;  // the buffer as the check left it, SICF store merged
        GetParam().between(checked, updated);
        const Bytes before = board.Flash().Image();
        board.Flash().ClearCounters();
        EXPECT_EQ(lib.update(updated.data(), 0, 0), kNotChecked);
        EXPECT_STREQ(lib.message,
                     "Image not checked, or changed since the check. Check it again before the "
                     "update. ");
        EXPECT_TRUE(NothingWritten(board, before));
        EXPECT_TRUE(board.Flash().ServiceLog().empty()) << "no flash session was opened";
    });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateBinding,
    ::testing::Values(
        BindingCase{"AnotherImage",
                    [](Bytes&, Bytes& updated) { updated = Capsule("18.26", "FV_BB"); }},
        BindingCase{"OneByteInFvMain",
                    [](Bytes&, Bytes& updated) { updated[kCapsuleHeader + 0x700123] ^= 0x01; }},
        BindingCase{"OneByteInTheLastBlock",
                    [](Bytes&, Bytes& updated) { updated.back() ^= 0x80; }},
        BindingCase{"OneHeaderByteTheLibraryDoesNotRead",
                    [](Bytes&, Bytes& updated) { updated[20] ^= 0x01; }},
        // A fresh copy of the file passes; one whose SICF store differs from both the store the
        // check was handed and the one it merged does not.
        BindingCase{"AFreshCopyWithOneByteChangedInItsSicfStore",
                    [](Bytes&, Bytes& updated) {
                        updated = Capsule("18.26");
                        updated[kCapsuleHeader + kSicfStore + 0x20] ^= 0x01;
                    }},
        BindingCase{"AFreshCopyOfAnotherImageOfTheSameStore",
                    [](Bytes&, Bytes& updated) { updated = Capsule("18.26", "FV_DATA"); }},
        BindingCase{"ALaterCheckFailed",
                    [](Bytes&, Bytes& updated) {
                        Bytes refused = updated;
                        refused[17] = 0x20;  // header size 0x2000: the check refuses it
                        Library lib;
                        ASSERT_EQ(lib.check(refused.data(), 0, 0), FWXP_ERR_CAPSULE_FORMAT);
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateBinding, TheCheckedBufferUpdatesAndAnUncheckedOneIsRefused) {
    OnBoard([](vboard::Board& board, Library& lib) {
        Bytes capsule = Capsule("18.26");
        const Bytes before = board.Flash().Image();
        EXPECT_EQ(lib.update(capsule.data(), 0, 0), kNotChecked) << "no check in this process";
        EXPECT_TRUE(NothingWritten(board, before));

        const Bytes unchecked = capsule;
        ASSERT_EQ(lib.check(capsule.data(), 0, 0), FWXP_OK);
        EXPECT_NE(capsule, unchecked) << "the check merges the board's SICF records in";
        ASSERT_EQ(lib.update(capsule.data(), 0, 0), FWXP_OK) << lib.message;
        EXPECT_STREQ(lib.message, "BIOS update successfully completed. ");
        EXPECT_GT(board.Flash().Counters().programs, 0u);
        EXPECT_TRUE(board.Flash().Findings().empty());
    });
}

// The update merges the store again, so a fresh copy of the checked file, as a tool that reads
// the file once more hands it, writes what the checked buffer would have written.
TEST(UpdateBinding, AFreshCopyOfTheCheckedFileUpdatesAsTheCheckedBufferDoes) {
    OnBoard([](vboard::Board& board, Library& lib) {
        Bytes checked = Capsule("18.26", "FV_DATA");
        ASSERT_EQ(lib.check(checked.data(), 0, 0), FWXP_OK);
        Bytes fresh = Capsule("18.26", "FV_DATA");
        ASSERT_NE(fresh, checked) << "the check merged the board's records into its buffer";
        ASSERT_EQ(lib.update(fresh.data(), 0, 0), FWXP_OK) << lib.message;
        EXPECT_STREQ(lib.message, "BIOS update successfully completed. ");
        EXPECT_TRUE(std::equal(fresh.begin() + kCapsuleHeader + kSicfStore,
                               fresh.begin() + kCapsuleHeader + kSicfStore + 0x4000,
                               checked.begin() + kCapsuleHeader + kSicfStore))
            << "the update's merge leaves the copy's store as the check left its buffer's";
        const Bytes after = board.Flash().Image();
        EXPECT_TRUE(std::equal(after.begin() + kSicfStore, after.begin() + kSicfStore + 0x4000,
                               checked.begin() + kCapsuleHeader + kSicfStore))
            << "the store holds the board's records and the capsule's SICF record";
        constexpr uint32_t kFvData = 0x590000;
        EXPECT_TRUE(std::equal(after.begin() + kFvData, after.begin() + kFvData + 0x110000,
                               checked.begin() + kCapsuleHeader + kFvData));
        EXPECT_TRUE(board.Flash().Findings().empty());
    });
}

TEST(NullPointers, AreRefusedAtEveryExportWithoutTouchingTheBoard) {
    OnBoard([](vboard::Board& board, Library& lib) {
        const Bytes before = board.Flash().Image();
        Bytes buffer(kFlashSize, 0xCC);
        uint32_t length = kFlashSize;
        uint32_t result = 7;
        EXPECT_EQ(lib.check(nullptr, 0, 0), kNullPointer);
        EXPECT_EQ(lib.update(nullptr, 0, 0), kNullPointer);
        EXPECT_EQ(lib.getImage(nullptr, &length), kNullPointer);
        EXPECT_EQ(lib.getImage(buffer.data(), nullptr), kNullPointer);
        EXPECT_EQ(lib.getImage(nullptr, nullptr), kNullPointer);
        for (uint32_t type : {0u, 1u, 2u, 3u, 4u}) {
            EXPECT_EQ(lib.preCheck(type, nullptr), kNullPointer) << "type " << type;
        }
        EXPECT_EQ(length, kFlashSize);
        EXPECT_EQ(result, 7u);
        EXPECT_EQ(board.Flash().ChunksLoaded(), 0u);
        EXPECT_TRUE(board.Flash().ServiceLog().empty());
        EXPECT_TRUE(NothingWritten(board, before));

        // A short length keeps its own code, and the calls still work afterwards.
        length = kFlashSize - 1;
        EXPECT_EQ(lib.getImage(buffer.data(), &length), kBufferSize);
        EXPECT_EQ(length, kFlashSize - 1);
        length = kFlashSize;
        EXPECT_EQ(lib.getImage(buffer.data(), &length), FWXP_OK);
        EXPECT_EQ(lib.preCheck(2, &result), FWXP_OK);
        EXPECT_EQ(result, 1u);
    });
}

}  // namespace
