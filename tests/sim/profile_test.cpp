// Board profiles: the default board's seeded variables, SaveState round trips, variants and
// the errors a bad profile gives.
#include <fstream>
#include <string>

#include <unistd.h>

#include "tests/sim/board_fixture.h"

namespace simtest {
namespace {

using vboard::Board;
using vboard::ProfileError;

// One expected variable: its smallest acceptable size and the offset and value pairs to check.
// Offsets are used as plain indexes, so they must lie inside the variable; for Setup, 4096 bytes
// cover offset 3371.
struct SeededVariable {
    const char* name;
    const char* guid;
    size_t minSize;
    std::vector<std::pair<size_t, uint8_t>> bytes;
};

// GoogleTest finds this by argument-dependent lookup and prints the variable's name for the
// parameter instead of its raw bytes. It has to stay in the same namespace as the type.
void PrintTo(const SeededVariable& v, std::ostream* os) {
    *os << v.name;
}

class DefaultVariablesTest : public BoardTest,
                             public ::testing::WithParamInterface<SeededVariable> {};

TEST_P(DefaultVariablesTest, SeededWithTheBytesItemsRelyOn) {
    const SeededVariable& v = GetParam();
    const auto bytes = board_->Variable(v.name, vboard::ParseGuid(v.guid));
    // Fatal, because the optional is dereferenced right below.
    ASSERT_TRUE(bytes.has_value()) << v.name;
    EXPECT_GE(bytes->size(), v.minSize);
    for (const auto& [offset, value] : v.bytes) {
        // The casts make a failure print numbers; a uint8_t would be printed as a character.
        EXPECT_EQ(int((*bytes)[offset]), int(value)) << v.name << " byte " << offset;
    }
}

constexpr const char* kSetup = "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9";
constexpr const char* kOcmr = "A3A3B874-7636-4182-BA1E-F52C584494E3";

// Rows with an empty byte list check only that the variable exists and has the minimum size.
INSTANTIATE_TEST_SUITE_P(
    Default, DefaultVariablesTest,
    ::testing::Values(SeededVariable{"Setup", kSetup, 4096, {{2, 0}, {83, 1}, {3371, 0}}},
                      SeededVariable{"CpuSetup", "B08F97FF-E6E8-4193-A997-5E9E9B0ADB32", 1, {}},
                      SeededVariable{"PchSetup", "4570B7F1-ADE8-4943-8DC3-406472842384", 1, {}},
                      SeededVariable{"SaSetup", "72C5E28C-7783-43A1-8767-FAD73FCCAFA4", 1, {}},
                      SeededVariable{"XeloWispSetupData", kSetup, 1, {}},
                      SeededVariable{"VARSTORE_OCMR_SETTINGS_NAME", kOcmr, 1300, {}},
                      SeededVariable{"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME",
                                     kOcmr,
                                     16,
                                     {{0, 8}, {1, 12}, {2, 55}, {9, 52}, {11, 42}}},
                      SeededVariable{"SetupLedData", kSetup, 8, {{3, 0}, {4, 0}, {5, 0}}},
                      SeededVariable{"OsIndications",
                                     "8BE4DF61-93CA-11D2-AA0D-00E098032B8C",
                                     8,
                                     {{0, 0}, {7, 0}}}));

using ProfileTest = BoardTest;

TEST_F(ProfileTest, SaveStateCarriesEverythingThatChanged) {
    // Asks the mailbox to set one byte of Setup, at offset 2, to 1. The copied board is checked
    // for that byte below.
    const auto request = MakeRequest(mailbox_hw::kCommandSet, "Setup", kSetupGuid, 2, 1, 1);
    WriteMapped(board_->RambAddress(), &request, sizeof request);
    // The request must already be in memory, as this port write is what makes the firmware act on
    // it.
    SetPortVal(0xB2, mailbox_hw::kSmiValue, 1);
    const uint32_t ggc = 0x00000002;
    WriteMapped(0xC0000050, &ggc, 4);
    uint64_t msr = 0x0000000000640A00;
    KVIO_WriteMSR(0x1A2, &msr);
    board_->LiveFaults().refusedMaps = {{0x7AE00000, 0x7AE10000}};
    board_->LiveFaults().smiUnhandled = true;
    board_->SetGlobalLockEnabled(false);
    // The hold of 1000 ms outlasts the 250 ms sleep, so the board is saved with the lock still
    // owned, and the copy's lock word must read 2.
    board_->FirmwareTakeGlobalLock(1000);
    Sleep(250);

    const auto state = board_->SaveState();
    const auto copy = Board::Create(state);
    // Saving the copy again must give the same JSON. This covers fields that have no check of
    // their own below.
    EXPECT_EQ(copy->SaveState(), state);
    EXPECT_EQ((*copy->Variable("Setup", kSetupGuid))[2], 1);
    uint32_t reg = 0;
    copy->ReadPhys(0xC0000050, &reg, 4);
    EXPECT_EQ(reg, ggc);
    EXPECT_EQ(copy->Msr(0x1A2), msr);
    // The only time that passes is Sleep(250), which is 250000 us on the board clock.
    EXPECT_EQ(copy->NowUs(), 250000u);
    EXPECT_TRUE(copy->LiveFaults().smiUnhandled);
    EXPECT_EQ(copy->LiveFaults().refusedMaps, board_->LiveFaults().refusedMaps);
    // Bit 21 of the dword is the global lock enable, in the upper half of the PM1 block. It was
    // switched off above, so the copy must not come up with the boot-time setting.
    EXPECT_EQ(copy->PortRead(0x1800, 4) & (1u << 21), 0u);
    EXPECT_EQ(copy->GlobalLockWord(), 2u);
    // Guards the test itself: a SaveState that returned the default profile would satisfy the
    // round trip without carrying a change.
    EXPECT_NE(state, Board::DefaultProfile());
}

TEST_F(ProfileTest, AMissingKeyTakesTheDefaultBoardsValue) {
    // Only one key of the acpi section is given. The SMI port belongs to the same section and must
    // still come from the default, so sections merge key by key.
    Use({{"name", "mine"}, {"acpi", {{"ramb", false}}}});
    EXPECT_EQ(board_->RambAddress(), 0u);
    EXPECT_EQ(board_->SmiCommandPort(), 0xB2);
    EXPECT_TRUE(board_->Variable("Setup", kSetupGuid).has_value());
    EXPECT_EQ(board_->SaveState()["name"], "mine");
}

TEST_F(ProfileTest, EveryVariantBuildsAndDiffersFromTheDefault) {
    for (const auto& name : Board::VariantNames()) {
        const auto profile = Board::VariantProfile(name);
        EXPECT_NE(profile, Board::DefaultProfile()) << name;
        // Comparing JSON does not show that a variant is usable, so each one is also built into a
        // board.
        EXPECT_NO_THROW(Board::Create(profile)) << name;
    }
    EXPECT_THROW(Board::VariantProfile("no-such-board"), ProfileError);
}

TEST_F(ProfileTest, VariablesSeedFromSizeAndBytesOrFromHex) {
    // Variable A starts as six bytes of 7, then offset 2 is overwritten with 9. Variable B takes
    // both its size and its content from the hex text.
    Use({{"variables",
          {{{"name", "A"}, {"guid", kSetup}, {"size", 6}, {"fill", 7}, {"bytes", {{"0x2", 9}}}},
           {{"name", "B"}, {"guid", kSetup}, {"hex", "00ff10"}}}}});
    EXPECT_EQ(*board_->Variable("A", kSetupGuid), (std::vector<uint8_t>{7, 7, 9, 7, 7, 7}));
    EXPECT_EQ(*board_->Variable("B", kSetupGuid), (std::vector<uint8_t>{0, 0xFF, 0x10}));
    EXPECT_FALSE(board_->Variable("Setup", kSetupGuid).has_value()) << "the list replaces";
}

// A profile that must be refused, with a piece of text the error has to contain; the full wording
// is left free.
struct BadProfile {
    const char* json;
    const char* message;
};

void PrintTo(const BadProfile& b, std::ostream* os) {
    *os << b.message;
}

// Derives from the plain GoogleTest class, since the board under test is not expected to come into
// being.
class BadProfileTest : public ::testing::TestWithParam<BadProfile> {};

TEST_P(BadProfileTest, IsRefusedWithAMessageThatNamesTheField) {
    // Parsed outside the try block: the text is valid JSON in each row, and the refusal must come
    // from Board::Create as a ProfileError.
    const auto json = nlohmann::ordered_json::parse(GetParam().json);
    try {
        Board::Create(json);
        FAIL() << "accepted " << GetParam().json;
    } catch (const ProfileError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(GetParam().message), std::string::npos) << what;
        // Messages must stay on one line, whatever the cause.
        EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
}

// Each row breaks one rule: 0xF6A31 is not a multiple of 16, 0x10000 does not fit a 16-bit port,
// device 40 exceeds the PCI limit of 31, register 0x51 is not a multiple of 4, byte 9 lies beyond
// a size of 4, and "abc" has an odd number of digits. The last row is well formed by itself and
// fails only against the rest of the default board.
INSTANTIATE_TEST_SUITE_P(
    Schema, BadProfileTest,
    ::testing::Values(
        BadProfile{R"({"acpi": {"rambAddres": 1}})", "acpi: unknown key \"rambAddres\""},
        BadProfile{R"({"colour": "blue"})", "profile: unknown key \"colour\""},
        BadProfile{R"({"acpi": {"rsdpAddress": "0xF6A31"}})", "16-byte aligned"},
        BadProfile{R"({"acpi": {"smiCommandPort": "0x10000"}})", "acpi.smiCommandPort"},
        BadProfile{R"({"clockUs": -5})", "clockUs"},
        BadProfile{R"({"acpi": {"fadtSignature": "FAC"}})", "four characters"},
        BadProfile{R"({"faults": {"firmwareTable": "maybe"}})", "faults.firmwareTable"},
        BadProfile{R"({"faults": {"refusedMaps": [{"begin": 16, "end": 8}]}})", "above begin"},
        BadProfile{R"({"pci": [{"function": "0:40.0"}]})", "bus:device.function"},
        BadProfile{R"({"pci": [{"function": "0:0.0", "registers": {"0x51": 1}}]})",
                   "dword-aligned"},
        BadProfile{R"({"variables": [{"name": "X", "guid": "nope", "size": 1}]})", "GUID"},
        BadProfile{R"({"variables": [{"name": "X", "guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9",
                     "size": 4, "bytes": {"9": 1}}]})",
                   "past the variable's end"},
        BadProfile{R"({"variables": [{"name": "X", "guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9",
                     "hex": "abc"}]})",
                   "hex digits"},
        BadProfile{R"({"acpi": {"rambAddress": "0x7AF00000"}})", "overlaps"}));

class ProfileFileTest : public ::testing::Test {
protected:
    std::string Write(const std::string& text) {
        const std::string path = ::testing::TempDir() + "vboard_profile_" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                                 "_" + std::to_string(::getpid()) + ".json";
        std::ofstream(path) << text;
        return path;
    }
    static std::string ErrorOf(const std::string& path) {
        try {
            Board::LoadProfileFile(path);
        } catch (const ProfileError& e) {
            return e.what();
        }
        return "";
    }
};

TEST_F(ProfileFileTest, ValidFileLoads) {
    const auto path = Write(Board::VariantProfile("no-rsdp").dump(2));
    // The loaded JSON equals the variant as written, so loading neither adds nor drops keys.
    EXPECT_EQ(Board::LoadProfileFile(path), Board::VariantProfile("no-rsdp"));
}

TEST_F(ProfileFileTest, ErrorsNameTheFileAndTheCause) {
    const std::string missing = ::testing::TempDir() + "no_such_profile.json";
    // rfind with position 0 can match only at the start, so this checks that the message begins
    // with the text.
    EXPECT_EQ(ErrorOf(missing).rfind("cannot read board profile " + missing, 0), 0u)
        << ErrorOf(missing);

    // The text stops after the key, so parsing fails before the schema is looked at.
    const auto broken = Write("{\"name\": ");
    EXPECT_NE(ErrorOf(broken).find(broken + " is not valid JSON"), std::string::npos)
        << ErrorOf(broken);

    // Valid JSON with one known and one unknown key: the message must name both the file and the
    // offending key.
    const auto unknown = Write(R"({"acpi": {"rsdp": true, "sdt": 1}})");
    const std::string message = ErrorOf(unknown);
    EXPECT_NE(message.find(unknown), std::string::npos) << message;
    EXPECT_NE(message.find("unknown key \"sdt\""), std::string::npos) << message;
    for (const auto& m : {ErrorOf(missing), ErrorOf(broken), message}) {
        EXPECT_EQ(m.find('\n'), std::string::npos) << m;
    }
}

}  // namespace
}  // namespace simtest
