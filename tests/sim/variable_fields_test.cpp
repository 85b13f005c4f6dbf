// Firmware variables edited by named fields in a profile: the fields land at the offsets and
// widths the items read, over whatever "hex" or "size" gave, and bad fields are refused.
#include "tests/sim/board_fixture.h"

namespace simtest {
namespace {

using vboard::Board;
using vboard::ProfileError;

constexpr const char* kOcmr = "A3A3B874-7636-4182-BA1E-F52C584494E3";

// Wraps one variable in a profile that holds only a "variables" list. The explicit array() keeps
// that list an array, because nlohmann can read a braced list in other ways.
nlohmann::ordered_json WithVariable(nlohmann::ordered_json variable) {
    return {{"variables", nlohmann::ordered_json::array({std::move(variable)})}};
}

using VariableFieldsTest = BoardTest;

// The 64 hex digits fill 32 bytes with 0xAA, so a byte that no field covers must still read 0xAA.
// 0x15F lands as 5F 01 at offsets 12 and 13. The zero high byte of 0x00FD and the zero
// IsRplRefresh show that zeros are written too, since a skipped one would leave 0xAA.
TEST_F(VariableFieldsTest, FieldsOverwriteTheirBytesLittleEndian) {
    Use(WithVariable({{"name", "VARSTORE_OCMR_SETTINGS_AP_DATA_NAME"},
                      {"guid", kOcmr},
                      {"hex", std::string(64, 'a')},
                      {"fields",
                       {{"PerformanceCoreCount", 6},
                        {"CtdpPowerLimit1", 0x15F},
                        {"CtdpPowerLimit2", "0x00FD"},
                        {"IsRplRefresh", 0}}}}));
    const auto bytes =
        board_->Variable("VARSTORE_OCMR_SETTINGS_AP_DATA_NAME", vboard::ParseGuid(kOcmr));
    ASSERT_TRUE(bytes.has_value());
    ASSERT_EQ(bytes->size(), 32u);
    std::vector<uint8_t> expected(32, 0xAA);
    expected[0] = 6;
    expected[12] = 0x5F;
    expected[13] = 0x01;
    expected[14] = 0xFD;
    expected[15] = 0x00;
    expected[20] = 0;
    EXPECT_EQ(*bytes, expected);
}

TEST_F(VariableFieldsTest, EightByteFieldAndSetupOffsetsBeyondTheFirstPage) {
    Use({{"variables",
          {{{"name", "OsIndications"},
            {"guid", "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"},
            {"size", 8},
            {"fields", {{"OsIndications", "0x0102030405060708"}}}},
           {{"name", "Setup"},
            {"guid", "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"},
            {"size", 4096},
            {"fields", {{"FastBoot", 1}, {"BootModeAfterG3", 1}}}}}}});
    // The lowest byte, 08, comes first.
    EXPECT_EQ(*board_->Variable("OsIndications",
                                vboard::ParseGuid("8BE4DF61-93CA-11D2-AA0D-00E098032B8C")),
              (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));
    const auto setup = *board_->Variable("Setup", kSetupGuid);
    // FastBoot sits at offset 2 and BootModeAfterG3 at 3371; the byte after it must stay zero.
    EXPECT_EQ(setup[2], 1);
    EXPECT_EQ(setup[3371], 1);
    EXPECT_EQ(setup[3372], 0);
}

struct BadField {
    const char* name;
    uint32_t size;
    nlohmann::ordered_json fields;
    // Text that the error must contain; it also labels the case in the test output.
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BadField.
void PrintTo(const BadField& b, std::ostream* os) {
    *os << b.message;
}

class BadFieldTest : public ::testing::TestWithParam<BadField> {};

TEST_P(BadFieldTest, IsRefusedNamingTheField) {
    const BadField& b = GetParam();
    const auto profile =
        WithVariable({{"name", b.name}, {"guid", kOcmr}, {"size", b.size}, {"fields", b.fields}});
    // FAIL returns from the test body, so an accepted profile ends here. An exception of another
    // type is not caught and fails the test as well.
    try {
        Board::Create(profile);
        FAIL() << "accepted " << profile.dump();
    } catch (const ProfileError& e) {
        EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
    }
}

// 0x10000 and 256 are one more than two bytes and one byte can hold. In the 13-byte variable
// CtdpPowerLimit1 starts at the last offset, 12, so its second byte falls outside.
INSTANTIATE_TEST_SUITE_P(
    Fields, BadFieldTest,
    ::testing::Values(
        BadField{"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME",
                 32,
                 {{"CtdpPowerLimit3", 1}},
                 "fields.CtdpPowerLimit3: unknown field; the board knows PerformanceCoreCount"},
        BadField{"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME",
                 32,
                 {{"CtdpPowerLimit1", 0x10000}},
                 "fields.CtdpPowerLimit1"},
        BadField{"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME",
                 32,
                 {{"CpuGeneration", 256}},
                 "fields.CpuGeneration"},
        BadField{"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME",
                 13,
                 {{"CtdpPowerLimit1", 1}},
                 "past the variable's end"},
        BadField{"VARSTORE_OCMR_SETTINGS_AP_DATA_NAME",
                 32,
                 {{"IsRplRefresh", -1}},
                 "fields.IsRplRefresh"},
        BadField{"CpuSetup", 1024, {{"FastBoot", 1}}, "knows no fields of \"CpuSetup\""}));

}  // namespace
}  // namespace simtest
