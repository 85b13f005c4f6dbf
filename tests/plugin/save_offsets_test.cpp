// Every item that keeps its setting in a firmware variable field saves through exactly one
// mailbox SET request: the variable, its GUID, the field's offset and size and the value are
// the firmware's layout, written out here as literals rather than taken from the product.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/plugin/test_board.h"
#include "tests/support/plugin_host.h"
#include "tests/support/scenario.h"

namespace {

constexpr char kSetup[] = "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9";
constexpr char kCpuSetup[] = "B08F97FF-E6E8-4193-A997-5E9E9B0ADB32";
constexpr char kPchSetup[] = "4570B7F1-ADE8-4943-8DC3-406472842384";
constexpr char kSaSetup[] = "72C5E28C-7783-43A1-8767-FAD73FCCAFA4";
constexpr char kOcmr[] = "A3A3B874-7636-4182-BA1E-F52C584494E3";
constexpr char kGlobal[] = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C";

struct SaveCase {
    uint32_t id;
    const char* what;
    uint32_t value;  // saved by the host
    const char* variable;
    const char* guid;
    uint32_t offset;
    uint32_t size;
    uint32_t data;  // what the request carries
};

// Values differ from the default board's bytes where the range allows, so a request that
// carried the old value would show.
const SaveCase kSaves[] = {
    {0x04070010, "CPU Fan", 1, "XeloWispSetupData", kSetup, 0, 1, 1},
    {0x04070070, "SYS Fan", 1, "XeloWispSetupData", kSetup, 28, 1, 1},
    {0x04070060, "AUX1 Fan", 1, "XeloWispSetupData", kSetup, 56, 1, 1},
    {0x09060001, "Customized ratio setting", 3, "VARSTORE_OCMR_SETTINGS_NAME", kOcmr, 55, 1, 3},
    {0x09080000, "Nimbo Overclocking", 3, "VARSTORE_OCMR_SETTINGS_NAME", kOcmr, 0, 1, 3},
    {0x0B070060, "Intel(R) SpeedStep(tm)", 3, "CpuSetup", kCpuSetup, 10, 1, 3},
    {0x0B070061, "CPU C states", 4, "CpuSetup", kCpuSetup, 21, 1, 4},
    {0x0B070062, "Package C State Limit", 5, "CpuSetup", kCpuSetup, 76, 1, 5},
    {0x0B070063, "PCI Express Native Power Management", 6, "Setup", kSetup, 83, 1, 6},
    {0x0B070064, "Native ASPM", 7, "Setup", kSetup, 84, 1, 7},
    {0x0B070065, "DMI Link ASPM Control", 8, "PchSetup", kPchSetup, 1304, 1, 8},
    {0x0B070066, "ASPM", 9, "PchSetup", kPchSetup, 284, 1, 9},
    {0x0B070067, "DMI ASPM", 10, "SaSetup", kSaSetup, 174, 1, 10},
    {0x0B070068, "DMI Gen3 ASPM", 11, "SaSetup", kSaSetup, 173, 1, 11},
    {0x0B070069, "PEG - ASPM", 12, "SaSetup", kSaSetup, 891, 1, 12},
    {0x0B070070, "Hot Plug 1", 13, "PchSetup", kPchSetup, 83, 1, 13},
    {0x0B070071, "Hot Plug 2", 14, "PchSetup", kPchSetup, 84, 1, 14},
    {0x0B070072, "Hot Plug 3", 15, "PchSetup", kPchSetup, 85, 1, 15},
    {0x0B070073, "Hot Plug 4", 16, "PchSetup", kPchSetup, 86, 1, 16},
    {0x0B070074, "Hot Plug 5", 17, "PchSetup", kPchSetup, 87, 1, 17},
    {0x0B070075, "Hot Plug 6", 18, "PchSetup", kPchSetup, 88, 1, 18},
    {0x10070002, "Enter Bios Setting", 1, "OsIndications", kGlobal, 0, 1, 0x01},
    {0x10080003, "Fast Boot", 1, "Setup", kSetup, 2, 1, 1},
    {0x10080004, "Boot mode afer G3", 1, "Setup", kSetup, 3371, 1, 1},
    // The voltage items store the index plus one; the graphics ratio stores the ratio, which is
    // the index plus one too.
    {0x03010060, "CPU Graphics Frequency", 30, "VARSTORE_OCMR_SETTINGS_NAME", kOcmr, 53, 1, 31},
    {0x0302001B, "DRAM Voltage", 44, "VARSTORE_OCMR_SETTINGS_NAME", kOcmr, 422, 2, 45},
    {0x03020034, "CPU Input Voltage", 31, "VARSTORE_OCMR_SETTINGS_NAME", kOcmr, 402, 2, 32},
    {0x03020035, "CPU 1.8V Small Rail", 1, "VARSTORE_OCMR_SETTINGS_NAME", kOcmr, 412, 2, 2},
    {0x03020036, "PLL Termination Voltage", 26, "VARSTORE_OCMR_SETTINGS_NAME", kOcmr, 414, 2, 27},
    {0x03020037, "PCH Core Voltage", 1, "VARSTORE_OCMR_SETTINGS_NAME", kOcmr, 541, 2, 2},
    {0x03020038, "PCH 1.05V Primary Voltage", 1, "VARSTORE_OCMR_SETTINGS_NAME", kOcmr, 539, 2, 2},
    {0x03020039, "PCH 1.8V Primary Voltage", 1, "VARSTORE_OCMR_SETTINGS_NAME", kOcmr, 543, 2, 2},
    // The switches store their encoded byte; before any get the companion flag is 0, so on is
    // 2 and off is 1.
    {0x13060040, "RGB LED S0 Switch", 1, "SetupLedData", kSetup, 4, 1, 2},
    {0x13060044, "RGB LED S5 Switch", 0, "SetupLedData", kSetup, 5, 1, 1},
};

TEST(SaveOffsets, EachSaveSendsOneRequestForItsField) {
    scenario::WithBoard(testboard::Default(), [](vboard::Board& board) {
        PluginHost host;
        for (const SaveCase& c : kSaves) {
            SCOPED_TRACE(c.what);
            ASSERT_GE(host.IndexOf(c.id), 0) << "not registered";
            board.ClearLog();
            EXPECT_EQ(host.Set(c.id, c.value, ITEM_OPERATION_SAVE).status, ITEM_STATUS_OK);
            const auto sets = testboard::Sets(board);
            ASSERT_EQ(sets.size(), 1u);
            const vboard::MailboxRecord& r = sets[0];
            EXPECT_EQ(r.name, c.variable);
            const Guid guid = vboard::ParseGuid(c.guid);
            EXPECT_EQ(std::memcmp(&r.guid, &guid, sizeof guid), 0) << "GUID";
            EXPECT_EQ(r.offset, c.offset);
            EXPECT_EQ(r.size, c.size);
            EXPECT_EQ(r.data, c.data);
            EXPECT_TRUE(r.known) << "the board has no such field";
        }
    });
}

}  // namespace
