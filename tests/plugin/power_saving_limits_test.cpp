// The power-saving mode's limits through the loaded plug-in: every processor the optimised-limit
// table describes gets its row's limit written to both package limits when "PPT Ctrl" switches
// the mode on, and "PPT PS Flag" takes a limit at the firmware default for its own only while
// that limit's own setup override is clear.
#include <gtest/gtest.h>

#include "tests/plugin/test_board.h"
#include "tests/support/plugin_host.h"
#include "tests/support/scenario.h"

namespace {

using namespace testboard;
using scenario::WithBoard;
using vboard::Board;

// Describes a processor through MSRs and setup variable bytes, loads the plug-in on it, and checks
// either the limits written to MSR 0x610 or the flag derived from them. WithBoard runs its second
// callback first, so the board is already prepared when PluginHost loads in the first one. Limits
// are compared as raw counts of the power unit.
constexpr uint32_t kPptCtrl = 0x0B060080;
constexpr uint32_t kPptPsFlag = 0x0B060083;
constexpr uint32_t kMsrUnits = 0x606;
constexpr uint32_t kMsrLimits = 0x610;
constexpr uint32_t kMsrInfo = 0x614;
constexpr uint32_t kMsrFlexRatio = 0x194;
// Bits 17 to 19, set together for an unlocked processor and all cleared for a locked one.
constexpr uint64_t kUnlockedBits = 7ull << 17;
constexpr uint64_t kPl1Enable = 1ull << 15;
// PL2 has the same layout as PL1 but 32 bits higher, so its enable bit is 15 + 32 = 47.
constexpr uint64_t kPl2Enable = 1ull << 47;
const std::string kAp = "VARSTORE_OCMR_SETTINGS_AP_DATA_NAME";
const std::string kOcmr = "VARSTORE_OCMR_SETTINGS_NAME";
// Bytes of the processor description and of the two overrides (two bytes each).
constexpr uint32_t kGenerationByte = 16;
constexpr uint32_t kPCoresByte = 17;
constexpr uint32_t kECoresByte = 18;
constexpr uint32_t kRefreshByte = 20;
constexpr uint32_t kPl1OverrideByte = 1029;
constexpr uint32_t kPl2OverrideByte = 1033;

TEST(PowerSavingLimits, EveryTableRowIsTheLimitPptCtrlWrites) {
    struct Row {
        bool unlocked;
        bool refresh;
        uint8_t pCores;
        uint8_t eCores;
        uint32_t tdpW;
        uint32_t limitW;
    };
    const Row rows[] = {
        {true, true, 8, 16, 125, 125}, {true, true, 8, 12, 125, 80}, {true, true, 6, 8, 125, 80},
        {true, false, 8, 16, 125, 70}, {true, false, 8, 8, 125, 80}, {true, false, 6, 8, 125, 70},
        {false, true, 8, 16, 65, 65},  {false, true, 8, 12, 65, 65}, {false, true, 6, 8, 65, 65},
        {false, true, 6, 4, 65, 65},   {false, true, 4, 0, 60, 50},  {false, true, 4, 0, 58, 50},
        {false, false, 8, 16, 65, 55}, {false, false, 8, 8, 65, 55}, {false, false, 6, 8, 65, 55},
        {false, false, 6, 4, 65, 55},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message()
                     << (r.unlocked ? "unlocked " : "locked ") << (r.refresh ? "refresh " : "")
                     << int(r.pCores) << "+" << int(r.eCores) << " at " << r.tdpW << " W");
        // Filled by the preparing callback and read by the checking one, so it has to live outside
        // both.
        uint32_t unit = 0;
        WithBoard(
            Default(),
            [&](Board& board) {
                PluginHost host;
                ASSERT_EQ(host.Set(kPptCtrl, 1, 0).status, ITEM_STATUS_OK);
                const uint64_t limits = board.Msr(kMsrLimits);
                // Each limit is a 15-bit count. With a unit exponent of 3, 125 W becomes 125 << 3
                // = 1000.
                EXPECT_EQ(limits & 0x7FFF, r.limitW << unit);
                EXPECT_EQ(limits >> 32 & 0x7FFF, r.limitW << unit);
                EXPECT_EQ(limits & (kPl1Enable | kPl2Enable), kPl1Enable | kPl2Enable);
            },
            [&](Board& board) {
                // The low four bits hold an exponent n, and one count is 1/2^n W.
                unit = uint32_t(board.Msr(kMsrUnits) & 0xF);
                ASSERT_GT(unit, 0u);
                // TDP only: no minimum or maximum clamps the limit written.
                board.SetMsr(kMsrInfo, uint64_t(r.tdpW) << unit);
                // The bits are cleared before they are set again, so a locked row cannot inherit
                // them from the default board; the other bits of the register stay as they were.
                const uint64_t flex = board.Msr(kMsrFlexRatio) & ~kUnlockedBits;
                board.SetMsr(kMsrFlexRatio, flex | (r.unlocked ? kUnlockedBits : 0));
                // The generation stays at 1 for every row, leaving the lock state, refresh flag,
                // core counts and TDP to select the limit.
                SetVariableByte(board, kAp, kOcmrGuid, kGenerationByte, 1);
                SetVariableByte(board, kAp, kOcmrGuid, kPCoresByte, r.pCores);
                SetVariableByte(board, kAp, kOcmrGuid, kECoresByte, r.eCores);
                SetVariableByte(board, kAp, kOcmrGuid, kRefreshByte, r.refresh ? 1 : 0);
            });
    }
}

// The limits are written after loading, so the flag has to come from the register as it stands at
// the get. With the PL1 override set and only PL2 optimised, PL1 sits at its default of 1000
// counts but no longer qualifies, so the flag is 0.
TEST(PowerSavingLimits, PsFlagWithEachOverrideAlone) {
    // The order matters, because the enumerators index the rows of kCounts; the column chooses PL1
    // or PL2.
    enum Limit { AtDefault, Optimised };
    struct Case {
        const char* what;
        uint32_t overrideByte;  // 0: no override set
        Limit pl1;
        Limit pl2;
        uint32_t flag;
    };
    const Case cases[] = {
        {"no override, default limits", 0, AtDefault, AtDefault, 1},
        {"PL1 override, default limits", kPl1OverrideByte, AtDefault, AtDefault, 0},
        {"PL1 override's high byte, default limits", kPl1OverrideByte + 1, AtDefault, AtDefault, 0},
        {"PL2 override, default limits", kPl2OverrideByte, AtDefault, AtDefault, 0},
        {"PL2 override's high byte, default limits", kPl2OverrideByte + 1, AtDefault, AtDefault, 0},
        {"PL1 override, PL1 optimised", kPl1OverrideByte, Optimised, AtDefault, 1},
        {"PL1 override, PL2 optimised", kPl1OverrideByte, AtDefault, Optimised, 0},
        {"PL2 override, PL2 optimised", kPl2OverrideByte, AtDefault, Optimised, 1},
        {"PL2 override, PL1 optimised", kPl2OverrideByte, Optimised, AtDefault, 0},
    };
    // The default board: firmware defaults 125 W and 253 W, optimised limit 80 W, 1/8 W units.
    constexpr uint64_t kCounts[2][2] = {{1000, 2024}, {640, 640}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WithBoard(
            Default(),
            [&](Board& board) {
                PluginHost host;
                // The counts are 64 bits wide, so the PL2 count survives the shift by 32. The
                // default rows come from 125 x 8 = 1000 and 253 x 8 = 2024, the optimised ones
                // from 80 x 8 = 640.
                board.SetMsr(kMsrLimits,
                             kCounts[c.pl1][0] | kPl1Enable | kCounts[c.pl2][1] << 32 | kPl2Enable);
                const auto answer = host.Get(kPptPsFlag);
                EXPECT_EQ(answer.status, ITEM_STATUS_OK);
                EXPECT_EQ(answer.value, c.flag);
            },
            [&](Board& board) {
                // A 1 in the low byte makes the two-byte override 1, and in the high byte 256, so
                // the high-byte cases fail if only the low byte is examined.
                if (c.overrideByte != 0) {
                    SetVariableByte(board, kOcmr, kOcmrGuid, c.overrideByte, 1);
                }
            });
    }
}

}  // namespace
