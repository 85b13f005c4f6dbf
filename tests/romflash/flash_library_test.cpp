// The library's interface, identity checks, caller gates, capsule validation, pre-checks and
// variable service against the virtual board.
#include <gtest/gtest.h>

#include <cstring>

#include "romflash/internal.h"
#include "tests/romflash/romflash_fixture.h"

using namespace romflash_test;
using vboard::Board;

namespace {

// The locator GUID takes 16 bytes and the identity block follows it directly.
uint32_t IdBlock() {
    return vboard::kIdLocatorOffset + 16;
}

}  // namespace

TEST(Interface, ExportsTheIdentityWithItsInitialValuesAndRunsNothingAtLoad) {
    OnBoard(DefaultBoard(), [](Board& board) {
        EXPECT_STREQ(FWXP_mb, "TORVA-K350X-C-E5");
        EXPECT_STREQ(FWXP_customer, "XELO");
        EXPECT_STREQ(FWXP_major_version, "18");
        EXPECT_STREQ(FWXP_minor_version, "25");
        EXPECT_STREQ(FWXP_date, "10/09/2025");
        EXPECT_STREQ(FWXP_Model_String, "TORVA K350X-C E5");
        EXPECT_EQ(FWXP_flash_size, 0x01000000u);
        // This initial value is one the library refuses with FWXP_ERR_CALLER_ID, so a host has to
        // set the caller id before its first check.
        EXPECT_EQ(FWXP_caller_id, 0xFFFFFFFFu);
        EXPECT_EQ(FWXP_systemflag, 6u);
        EXPECT_EQ(FWXP_pmbase, 0x1800u);
        EXPECT_EQ(FWXP_A_S5_Pkg, 7u);
        EXPECT_EQ(FWXP_logo, 1u);
        EXPECT_EQ(FWXP_product, 0);
        EXPECT_EQ(FWXP_block_count, 0u);
        EXPECT_STREQ(FWXP_message, "");
        EXPECT_GE(sizeof FWXP_message, 142u);
        EXPECT_EQ(FWXP_check_bios_sw_version(), 4u);
        // Stands after the version call, so it also shows that this call leaves nothing in the
        // board's log.
        EXPECT_TRUE(board.Log().empty());
    });
}

struct GateCase {
    uint32_t caller;
    uint32_t checkResult;
    // Looked at only when checkResult is FWXP_OK.
    bool checkVerifies;
    // Judged by the flash's program counter, because the update returns FWXP_OK in either case.
    bool updateWrites;
};

class CallerGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(CallerGate, DecidesWhatACheckAcceptsAndWhetherAnUpdateWrites) {
    const GateCase c = GetParam();
    OnBoard(DefaultBoard(), [&](Board& board) {
        vboard::ImageOptions o = BoardOptions();
        // The changed region gives a permitted update something to program, so that a count of
        // zero can be put down to the caller.
        o.changedRegion = "FV_US_MR_ROM";
        Bytes capsule = CapsuleOf(o);
        FWXP_caller_id = c.caller;
        EXPECT_EQ(FWXP_check_bios_image(capsule.data(), 0, 0), c.checkResult);
        if (c.checkResult == FWXP_OK) {
            // The same count is expected whether or not the check verifies, so loading the capsule
            // does not depend on the kind of accepted caller.
            EXPECT_EQ(board.Flash().ChunksLoaded(), 0x101u);
            EXPECT_EQ(board.Flash().VerifyRequestTypes().size(), c.checkVerifies ? 1u : 0u);
        }
        // An update after a good check; refused callers still verify the capsule loaded
        // before, here by a group-1 check.
        if (c.checkResult != FWXP_OK) {
            FWXP_caller_id = kWritingCaller;
            ASSERT_EQ(FWXP_check_bios_image(capsule.data(), 0, 0), FWXP_OK);
            // The caller under test has to be back in place before the update, or the update would
            // run as the writing caller.
            FWXP_caller_id = c.caller;
        }
        // Leaves only the update's requests to count. Otherwise the check's own verification, as
        // with caller 0x0100, would add a second entry to the list compared below.
        board.Flash().ClearCounters();
        // FWXP_OK does not tell that the flash was written. For caller 0x0200 the update returns
        // it too, with no programs counted and the integrity message set.
        EXPECT_EQ(FWXP_update_bios_firmware(capsule.data(), 0, 0), FWXP_OK);
        EXPECT_EQ(board.Flash().VerifyRequestTypes(), Bytes{2});
        EXPECT_EQ(board.Flash().Counters().programs > 0, c.updateWrites);
        if (!c.updateWrites) {
            EXPECT_STREQ(FWXP_message, "Image integrity check failed.");
        }
    });
}

// The second byte alone does not decide: 0x0100 and 0x01FF write, but 0x0101 and 0x2101 do not,
// although all four have 0x01 there. Zero and all ones are refused at the check.
INSTANTIATE_TEST_SUITE_P(Callers, CallerGate,
                         ::testing::Values(GateCase{0x0100, FWXP_OK, true, true},
                                           GateCase{0x01FF, FWXP_OK, true, true},
                                           GateCase{0x0101, FWXP_OK, false, false},
                                           GateCase{0x0200, FWXP_OK, false, false},
                                           GateCase{0x0300, FWXP_OK, false, false},
                                           GateCase{0x0202, FWXP_OK, false, false},
                                           GateCase{0x2101, FWXP_OK, false, false},
                                           GateCase{0xFFFFFFFF, FWXP_ERR_CALLER_ID, false, false},
                                           GateCase{0x0000, FWXP_ERR_CALLER_ID, false, false}));

TEST(CallerGate, RuntimeFlagVerifiesWithType4AndWritesForAnyAcceptedCaller) {
    OnBoard(DefaultBoard(), [](Board& board) {
        vboard::ImageOptions o = BoardOptions();
        o.changedRegion = "FV_US_MR_ROM";
        Bytes capsule = CapsuleOf(o);
        FWXP_caller_id = 0x0200;
        // Caller 0x0200 neither verifies in a check nor writes in an update when the flags are 0.
        // With 0x10 both steps verify, which gives the two entries of type 4, and the update
        // programs the flash.
        ASSERT_EQ(CheckThenUpdate(capsule, 0x10), FWXP_OK);
        EXPECT_EQ(board.Flash().VerifyRequestTypes(), (Bytes{4, 4}));
        EXPECT_GT(board.Flash().Counters().programs, 0u);
    });
}

struct IdentityCase {
    // Becomes the test's name suffix, so it has to be unique and made of letters, digits or
    // underscores.
    const char* name;
    uint32_t offset;  // inside the identity block
    const char* bytes;
    // Counted without the string's terminator, so the patch changes just these bytes and leaves
    // the rest of the field alone.
    uint32_t length;
    uint32_t result;
};

class Identity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(Identity, OfTheRunningFirmwareIsCheckedUnless0x8) {
    const IdentityCase c = GetParam();
    OnBoard(DefaultBoard(), [&](Board& board) {
        FWXP_caller_id = kWritingCaller;
        // The patch goes into the board's flash and not into the capsule, so the mismatch lies
        // with the running firmware. Offset 106 lands at the locator plus 16 plus 106, which is
        // 122 bytes after the locator's start.
        board.Flash().PatchImage(IdBlock() + c.offset, c.bytes, c.length);
        Bytes capsule = CapsuleOf(BoardOptions());
        // Known text makes both a new message and a cleared buffer visible.
        std::strcpy(FWXP_message, "older text");
        EXPECT_EQ(FWXP_check_bios_image(capsule.data(), 0, 0), c.result);
        EXPECT_STREQ(FWXP_message, "older text") << "identity checks write no message";
        // No chunk was loaded, so the identity is compared before the capsule goes to the
        // firmware.
        EXPECT_EQ(board.Flash().ChunksLoaded(), 0u);
        // Board and capsule are the same as in the refused call; the flag alone turns the result
        // into FWXP_OK.
        EXPECT_EQ(FWXP_check_bios_image(capsule.data(), 0, 0x8), FWXP_OK);
    });
}

// XELA differs from the exported customer string XELO in its last letter only, so a comparison of
// the first letters would miss it.
INSTANTIATE_TEST_SUITE_P(
    Fields, Identity,
    ::testing::Values(IdentityCase{"Project", 106, "K7Q22", 5, FWXP_ERR_PROJECT},
                      IdentityCase{"ModelLonger", 30, "X", 1, FWXP_ERR_MODEL},
                      IdentityCase{"Brand", 74, "XELA", 4, FWXP_ERR_BRAND},
                      IdentityCase{"ReservedByte", 11, "\x01", 1, FWXP_ERR_RESERVED_BYTE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Identity, LocatorOnlyAtOffsetZeroCountsAsNotFound) {
    OnBoard(DefaultBoard(), [](Board& board) {
        FWXP_caller_id = kWritingCaller;
        const uint8_t zeros[16] = {};
        // The real locator has to go first, or the search would still find the block in its usual
        // place.
        board.Flash().PatchImage(vboard::kIdLocatorOffset, zeros, 16);
        board.Flash().PatchImage(0, vboard::flashhw::kIdLocatorGuid, 16);
        // Placed 16 bytes after the planted GUID, at the same distance that IdBlock uses, so only
        // the locator's position at offset 0 sets it apart.
        board.Flash().PatchImage(16, "$BOOTEFI$", 9);
        Bytes capsule = CapsuleOf(BoardOptions());
        // Flag 0x8 skips the identity comparison, but the block itself still has to be found.
        EXPECT_EQ(FWXP_check_bios_image(capsule.data(), 0, 0x8), FWXP_ERR_NO_ID_BLOCK);
        Bytes buffer(vboard::flashhw::kFlashSize);
        uint32_t length = vboard::flashhw::kFlashSize;
        EXPECT_EQ(FWXP_get_bios_image(buffer.data(), &length), FWXP_ERR_NO_ID_BLOCK);
    });
}

TEST(GetBiosImage, CopiesTheFlashFromTheMeRegionsEndAndRefusesAShortBuffer) {
    OnBoard(DefaultBoard(), [](Board& board) {
        // The fill value shows which bytes a call wrote.
        Bytes buffer(vboard::flashhw::kFlashSize, 0xCC);
        // One byte too short is already refused, and then neither the length nor the buffer is
        // changed.
        uint32_t length = vboard::flashhw::kFlashSize - 1;
        EXPECT_EQ(FWXP_get_bios_image(buffer.data(), &length), FWXP_ERR_BUFFER_SIZE);
        EXPECT_EQ(length, vboard::flashhw::kFlashSize - 1);
        EXPECT_STREQ(FWXP_message, "Incorrect bios size in DMI.");
        EXPECT_EQ(buffer, Bytes(vboard::flashhw::kFlashSize, 0xCC));
        length = vboard::flashhw::kFlashSize;
        ASSERT_EQ(FWXP_get_bios_image(buffer.data(), &length), FWXP_OK);
        EXPECT_EQ(length, vboard::flashhw::kFlashSize);
        EXPECT_STREQ(FWXP_message, "Image read successfully completed.");
        const Bytes flash = board.Flash().Image();
        EXPECT_EQ(Bytes(buffer.begin() + 0x500000, buffer.end()),
                  Bytes(flash.begin() + 0x500000, flash.end()));
        // The first 0x500000 bytes keep the caller's content although the call returns FWXP_OK and
        // reports the full length. A host must not take that part of the buffer for flash data.
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 0x500000), Bytes(0x500000, 0xCC));
    });
}

struct CapsuleCase {
    const char* name;
    uint32_t offset;
    uint32_t value;
    // Number of bytes of value to copy. The OffsetPastEnd row writes 0xFFFF with width 2, so bytes
    // 28 and 29 change and byte 30 keeps its content.
    uint32_t width;
    uint32_t result;
    const char* message;
};

class CapsuleHeader : public ::testing::TestWithParam<CapsuleCase> {};

TEST_P(CapsuleHeader, IsRefusedWithItsCodeAndMessageAndTheFlashUnchanged) {
    const CapsuleCase c = GetParam();
    OnBoard(DefaultBoard(), [&](Board& board) {
        FWXP_caller_id = kWritingCaller;
        Bytes capsule = CapsuleOf(BoardOptions());
        std::memcpy(capsule.data() + c.offset, &c.value, c.width);
        const Bytes before = board.Flash().Image();
        EXPECT_EQ(FWXP_check_bios_image(capsule.data(), 0, 0), c.result);
        EXPECT_STREQ(FWXP_message, c.message);
        // The header is refused before a first chunk is loaded, so the firmware gets no part of
        // the capsule.
        EXPECT_EQ(board.Flash().ChunksLoaded(), 0u);
        EXPECT_EQ(board.Flash().Image(), before);
    });
}

constexpr char kFormat[] =
    "The file format is not correct. Ensure that the filename extension is .CAP.";
// The offsets follow the UEFI capsule header: GUID at 0, header size at 16, image size at 24.
// NoHeader sets that last field to 0x01000000, the value of FWXP_flash_size, and gets the load
// error where the other rows get the format error.
INSTANTIATE_TEST_SUITE_P(
    Fields, CapsuleHeader,
    ::testing::Values(CapsuleCase{"Guid", 0, 0x12345678, 4, FWXP_ERR_CAPSULE_FORMAT, kFormat},
                      CapsuleCase{"HeaderSize", 16, 0x2000, 4, FWXP_ERR_CAPSULE_FORMAT, kFormat},
                      CapsuleCase{"NoHeader", 24, 0x01000000, 4, FWXP_ERR_CAPSULE_LOAD,
                                  "Failed to securely load BIOS."},
                      CapsuleCase{"OffsetPastEnd", 28, 0xFFFF, 2, FWXP_ERR_CAPSULE_FORMAT,
                                  kFormat}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SecureFlash, ForeignImageIsRefusedByTheFirmware) {
    OnBoard(DefaultBoard(), [](Board& board) {
        FWXP_caller_id = kWritingCaller;
        vboard::ImageOptions o;
        o.foreign = true;
        Bytes capsule = CapsuleOf(o);
        const Bytes before = board.Flash().Image();
        // The code is the same as for an unavailable service; only the message tells the two
        // apart.
        EXPECT_EQ(FWXP_check_bios_image(capsule.data(), 0, 0), FWXP_ERR_SECURITY);
        EXPECT_STREQ(FWXP_message, "Security verification failed.");
        EXPECT_EQ(board.Flash().Image(), before);
    });
}

TEST(SecureFlash, UnavailableServiceSticksForTheProcess) {
    OnBoard(Board::VariantProfile("secure-flash-unavailable"), [](Board& board) {
        FWXP_caller_id = kWritingCaller;
        Bytes capsule = CapsuleOf(BoardOptions());
        EXPECT_EQ(FWXP_check_bios_image(capsule.data(), 0, 0), FWXP_ERR_SECURITY);
        EXPECT_STREQ(FWXP_message, "Image integrity check failed.");
        // The service would accept from here on, yet the next check still fails: the library
        // remembers the first outcome and does not ask again.
        board.Flash().SetSecureFlashMode(vboard::SecureFlashMode::Accept);
        EXPECT_EQ(FWXP_check_bios_image(capsule.data(), 0, 0), FWXP_ERR_SECURITY);
    });
}

TEST(SecureFlash, WithoutQfbkTheLibraryAllocatesItsBuffersAndStillUpdates) {
    OnBoard(Board::VariantProfile("no-qfbk"), [](Board& board) {
        FWXP_caller_id = kWritingCaller;
        vboard::ImageOptions o = BoardOptions();
        o.changedRegion = "FV_US_MR_ROM";
        Bytes capsule = CapsuleOf(o);
        EXPECT_EQ(CheckThenUpdate(capsule), FWXP_OK);
        const auto& r = Region("FV_US_MR_ROM");
        // Only the changed region is compared, against an image built again from the same options
        // as the capsule.
        EXPECT_TRUE(std::memcmp(board.Flash().Image().data() + r.offset,
                                vboard::BuildFlashImage(o).data() + r.offset, r.size) == 0);
        EXPECT_EQ(board.OpenAllocations(), 4u) << "only the secure-flash buffers stay";
    });
}

// --- pre-checks ---

struct MeCase {
    vboard::MeVersion version;
    uint32_t result;
};

class MePreCheck : public ::testing::TestWithParam<MeCase> {};

TEST_P(MePreCheck, WarnsAboutBitLockerBelowTheThreshold) {
    const MeCase c = GetParam();
    OnBoard(DefaultBoard(), [&](Board& board) {
        const uint16_t v[4] = {c.version.major, c.version.minor, c.version.hotfix, c.version.build};
        // The version lies 8 bytes into the manifest as four 16-bit numbers, major first.
        board.Flash().PatchImage(vboard::kMeManifestOffset + 8, v, sizeof v);
        // A start value that no row expects, so the test sees that the call stores its answer.
        uint32_t result = 7;
        EXPECT_EQ(FWXP_platform_specific_update_pre_check(1, &result), FWXP_OK);
        EXPECT_EQ(result, c.result);
        // Fourteen characters cover "Please back up" or the whole of "Get current ME"; the text
        // after them is not compared.
        EXPECT_EQ(std::strncmp(FWXP_message,
                               c.result ? "Please back up your Bitlocker" : "Get current ME", 14),
                  0)
            << FWXP_message;
    });
}

// The limit is 16.1.35.2557: build 2556 warns and 2557 does not. 16.0.99.9999 warns because the
// lower minor number outweighs the higher hotfix and build. Major 15 is lower still but gives no
// warning, so the limit does not apply to it.
INSTANTIATE_TEST_SUITE_P(Versions, MePreCheck,
                         ::testing::Values(MeCase{{16, 1, 35, 2556}, 1},
                                           MeCase{{16, 1, 35, 2557}, 0},
                                           MeCase{{16, 0, 99, 9999}, 1},
                                           MeCase{{15, 0, 40, 2000}, 0}, MeCase{{17, 0, 0, 0}, 0}));

TEST(PreCheck, MissingManifestFixedYesAndUnknownTypes) {
    OnBoard(DefaultBoard(), [](Board& board) {
        uint32_t result = 9;
        EXPECT_EQ(FWXP_platform_specific_update_pre_check(2, &result), FWXP_OK);
        EXPECT_EQ(result, 1u);
        for (uint32_t type : {0u, 4u}) {
            board.ClearLog();
            EXPECT_EQ(FWXP_platform_specific_update_pre_check(type, &result), 0xFFFFFFFFu);
            EXPECT_EQ(result, 0u);
            EXPECT_TRUE(board.Log().empty());
        }
        board.Flash().PatchImage(vboard::kMeManifestOffset, "$MNX", 4);
        EXPECT_EQ(FWXP_platform_specific_update_pre_check(1, &result), FWXP_ERR_NO_ID_BLOCK);
        EXPECT_EQ(result, 0u);
    });
}

// Type 3: the variable's byte 3 without bit 1; a variable the firmware does not hold reads as
// 0; a service that cannot be opened or does not answer fails as the flash access does.
struct SetupByteCase {
    const char* name;
    const char* profile;  // a named variant, or nullptr for the default board
    int byte;             // byte 3 of the variable; -1: no variable
    bool refuseHeaderMap;
    uint32_t status;
    uint32_t value;
};

class SetupBytePreCheck : public ::testing::TestWithParam<SetupByteCase> {};

TEST_P(SetupBytePreCheck, AnswersTheByteOrTheServicesFailure) {
    const SetupByteCase c = GetParam();
    OnBoard(c.profile ? Board::VariantProfile(c.profile) : DefaultBoard(), [&](Board& board) {
        const Guid guid = {
            0xC61C31A3, 0xCB5D, 0x46DD, {0x9F, 0xE5, 0x8A, 0x82, 0xBB, 0xC7, 0x24, 0x83}};
        if (c.byte >= 0) {
            board.SetVariable("FwWrapperSetup", guid, {0, 0, 0, uint8_t(c.byte)});
        }
        if (c.refuseHeaderMap) {
            romflash::VariableBufferRecord record;
            board.ReadPhys(board.Flash().VariableBufferRecordAddress(), &record, sizeof record);
            board.LiveFaults().refusedMaps.push_back({record.callHeader, record.callHeader + 1});
        }
        romflash::set_message("earlier text");
        uint32_t result = 9;
        EXPECT_EQ(FWXP_platform_specific_update_pre_check(3, &result), c.status);
        EXPECT_EQ(result, c.value);
        EXPECT_STREQ(FWXP_message, c.status == FWXP_OK ? "earlier text" : "Driver shell error.");
    });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupBytePreCheck,
    ::testing::Values(SetupByteCase{"Byte7", nullptr, 0x07, false, FWXP_OK, 5},
                      SetupByteCase{"Byte2", nullptr, 0x02, false, FWXP_OK, 0},
                      SetupByteCase{"NotFound", nullptr, -1, false, FWXP_OK, 0},
                      SetupByteCase{"NotFoundWithoutQvbk", "no-qvbk", -1, false, FWXP_OK, 0},
                      SetupByteCase{"ServiceCannotOpen", nullptr, 0x07, true, 0x80000020, 0},
                      SetupByteCase{"ServiceDoesNotAnswer", "smi-unhandled", 0x07, false,
                                    0x80000020, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PreCheck, MeVersionAfterACheckReadsWithoutBeginOrEnd) {
    OnBoard(DefaultBoard(), [](Board& board) {
        FWXP_caller_id = kWritingCaller;
        Bytes capsule = CapsuleOf(BoardOptions());
        ASSERT_EQ(FWXP_check_bios_image(capsule.data(), 0, 0), FWXP_OK);
        // Drops what the check logged, so that the single entry below belongs to the pre-check.
        board.Flash().ClearCounters();
        uint32_t result = 0;
        ASSERT_EQ(FWXP_platform_specific_update_pre_check(1, &result), FWXP_OK);
        const auto log = board.Flash().ServiceLog();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].smi, vboard::flashhw::kSmiFlashRead);
        // The read is still announced on the command port, although no begin or end call surrounds
        // it.
        EXPECT_EQ(board.Flash().FlashCommandPortLog(), Bytes{vboard::flashhw::kSmiFlashRead});
    });
}

// --- variable service ---

TEST(VariableService, GetAndSetWithTheFirmwaresErrors) {
    // Both profiles have to give the same results, so the calls must not depend on what the second
    // one lacks.
    for (const char* variant : {"default", "no-qvbk"}) {
        const auto profile =
            std::strcmp(variant, "default") == 0 ? DefaultBoard() : Board::VariantProfile(variant);
        OnBoard(profile, [](Board& board) {
            using namespace romflash;
            const Guid guid = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
            const uint16_t name[] = {'T', 'e', 's', 't', 0};
            ASSERT_TRUE(open_variable_service());
            uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            // Stores 6 of the 8 bytes with attributes 7; the reads below expect exactly these two
            // numbers back.
            EXPECT_EQ(set_firmware_variable_smi(name, &guid, 7, 6, data), 0u);
            EXPECT_EQ(board.Variable("Test", guid), std::optional<Bytes>(Bytes{1, 2, 3, 4, 5, 6}));

            uint8_t out[8] = {};
            // Goes in as the buffer's capacity and comes back as the variable's size. Here 4 is
            // less than 6, so the call returns the UEFI status for a buffer that is too small.
            uintptr_t size = 4;
            uint32_t attributes = 0;
            EXPECT_EQ(get_firmware_variable_smi(name, &guid, &attributes, &size, out),
                      0x8000000000000005ull);
            EXPECT_EQ(size, 6u) << "the size it needs";
            size = sizeof out;
            EXPECT_EQ(get_firmware_variable_smi(name, &guid, &attributes, &size, out), 0u);
            EXPECT_EQ(size, 6u);
            EXPECT_EQ(attributes, 7u);
            EXPECT_EQ(Bytes(out, out + 6), (Bytes{1, 2, 3, 4, 5, 6}));
            size = 0;
            // Without a data pointer a capacity of 0 is no error, so a caller can ask for the size
            // before it allocates.
            EXPECT_EQ(get_firmware_variable_smi(name, &guid, &attributes, &size, nullptr), 0u);
            EXPECT_EQ(size, 6u) << "no data pointer: size and attributes only";

            const uint16_t missing[] = {'N', 'o', 'n', 'e', 0};
            size = 4;
            // The UEFI status for not found; the two calls after it expect the one for an invalid
            // parameter, for a null name and for null data with a size of 4.
            EXPECT_EQ(get_firmware_variable_smi(missing, &guid, nullptr, &size, out),
                      0x800000000000000Eull);
            EXPECT_EQ(get_firmware_variable_smi(nullptr, &guid, nullptr, &size, out),
                      0x8000000000000002ull);
            EXPECT_EQ(set_firmware_variable_smi(name, &guid, 7, 4, nullptr), 0x8000000000000002ull);

            // A 600-character name reaches the firmware as 510 characters and a terminator.
            std::vector<uint16_t> longName(600, 'a');
            longName.push_back(0);
            EXPECT_EQ(set_firmware_variable_smi(longName.data(), &guid, 7, 1, data), 0u);
            // Since the rest of the name is cut off, two longer names with the same first 510
            // characters would mean the same variable.
            EXPECT_TRUE(board.Variable(std::string(510, 'a'), guid).has_value());
            close_variable_service();
        });
    }
}

TEST(VariableService, UnansweredCallReturnsAllOnes) {
    OnBoard(Board::VariantProfile("smi-unhandled"), [](Board&) {
        using namespace romflash;
        const Guid guid = {};
        const uint16_t name[] = {'X', 0};
        ASSERT_TRUE(open_variable_service());
        uintptr_t size = 4;
        uint8_t out[4];
        // All ones sets a call that nobody answered apart from the firmware's own errors, such as
        // 0x8000000000000005.
        EXPECT_EQ(get_firmware_variable_smi(name, &guid, nullptr, &size, out), ~0ull);
        close_variable_service();
    });
}
