// Power items whose request the hardware or the firmware did not carry out: the package limits
// without the firmware's default limits, "PPT Ctrl" whose limit write or mode store fails, and a
// power-saving preset that the firmware stopped taking half way. Each answers FAILED, leaves
// alone what it did not do and traces why.
#include <cstdio>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "tests/plugin/hardware_log.h"
#include "tests/plugin/power_fixture.h"
#include "tests/plugin/test_board.h"
#include "tests/support/plugin_host.h"
#include "tests/support/scenario.h"

namespace {

using namespace testboard;
using namespace powertest;
using scenario::WithBoard;
using vboard::Board;
using vboard::OpKind;

constexpr uint32_t kPptCtrl = 0x0B060080;
constexpr uint32_t kPptLimit = 0x0B060081;
constexpr uint32_t kPowerSaveCState = 0x0B060055;
constexpr uint32_t kSave = ITEM_OPERATION_SAVE;

constexpr uint32_t kMsrLimits = 0x610;
constexpr uint64_t kLimitsLock = 1ull << 63;
constexpr uint64_t kPl1Enable = 1ull << 15;
constexpr uint64_t kPl2Enable = 1ull << 47;
constexpr uint64_t kRambBegin = 0x7AE00000;
constexpr uint64_t kRambEnd = 0x7AE10000;

constexpr uint32_t kCtdpPowerLimit1Byte = 12;  // low byte of 125 W; the high byte is 0
constexpr uint32_t kCtdpPowerLimit2Byte = 14;  // low byte of 253 W

constexpr const char* kDefaultsUnknown125 =
    "C_PPT_ITEM::SetItem firmware default limits unknown (PL1 0 W, PL2 253 W), limits not "
    "written\r\n";

// Index in the access log of the first entry of `kind` (at `address` when given), or -1.
long FirstIndex(const Board& board, OpKind kind, std::optional<uint64_t> address = {}) {
    const auto log = board.Log();
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].kind == kind && (!address || log[i].address == *address)) {
            return long(i);
        }
    }
    return -1;
}

void ZeroByte(Board& board, uint32_t offset) {
    SetVariableByte(board, kAp, kOcmrGuid, offset, 0);
}
void RefuseMailbox(Board& board) {
    board.LiveFaults().refusedMaps.push_back({kRambBegin, kRambEnd});
}
void LockLimits(Board& board) {
    board.SetMsr(kMsrLimits, board.Msr(kMsrLimits) | kLimitsLock);
}
nlohmann::ordered_json LimitWritesFault(nlohmann::ordered_json profile) {
    profile["faults"]["msrWriteFaults"] = {kMsrLimits};
    return profile;
}

struct LimitCase {
    const char* what;
    nlohmann::ordered_json profile;
    std::function<void(Board&)> before_load;
    std::function<void(Board&)> after_load;
    uint32_t id;
    uint32_t value;
    int32_t status;
    // MSR 0x610's PL1 and PL2 counts afterwards; nullopt: no write of it was even tried.
    std::optional<std::pair<uint32_t, uint32_t>> limits;
    std::vector<uint32_t> modeStores;  // stores of the persisted mode the firmware took
    uint32_t modeByte;                 // the persisted mode afterwards
    uint32_t modeShown;                // "PPT Ctrl" afterwards
    std::vector<std::string> traced;   // C_PPT_ITEM::SetItem lines
};

// The default board: firmware defaults 125 W and 253 W, optimised limit 80 W, 1/8 W a count;
// "power-saving-on" loads with both limits at 80 W (640 counts).
TEST(PowerLimitFailures, SetsSayWhatTheyDidNotDo) {
    const LimitCase cases[] = {
        {"PPT Limit[W] 0 with both defaults known",
         Default(),
         nullptr,
         [](Board& b) { b.SetMsr(kMsrLimits, 640 | kPl1Enable | 640ull << 32 | kPl2Enable); },
         kPptLimit,
         0,
         ITEM_STATUS_OK,
         std::pair{1000u, 2024u},
         {},
         0,
         0,
         {}},
        {"PPT Limit[W] 0 with CtdpPowerLimit1 0",
         Default(),
         [](Board& b) { ZeroByte(b, kCtdpPowerLimit1Byte); },
         nullptr,
         kPptLimit,
         0,
         ITEM_STATUS_FAILED,
         std::nullopt,
         {},
         0,
         0,
         {kDefaultsUnknown125}},
        {"PPT Limit[W] 0 with CtdpPowerLimit2 0",
         Default(),
         [](Board& b) { ZeroByte(b, kCtdpPowerLimit2Byte); },
         nullptr,
         kPptLimit,
         0,
         ITEM_STATUS_FAILED,
         std::nullopt,
         {},
         0,
         0,
         {"C_PPT_ITEM::SetItem firmware default limits unknown (PL1 125 W, PL2 0 W), limits not "
          "written\r\n"}},
        {"PPT Limit[W] 0 after the processor description could not be read",
         Default(),
         RefuseMailbox,
         nullptr,
         kPptLimit,
         0,
         ITEM_STATUS_FAILED,
         std::nullopt,
         {},
         0,
         0,
         {"C_PPT_ITEM::SetItem firmware default limits unknown (PL1 0 W, PL2 0 W), limits not "
          "written\r\n"}},
        {"PPT Limit[W] 50 with CtdpPowerLimit1 0: the defaults are not needed",
         Default(),
         [](Board& b) { ZeroByte(b, kCtdpPowerLimit1Byte); },
         nullptr,
         kPptLimit,
         50,
         ITEM_STATUS_OK,
         std::pair{400u, 400u},
         {},
         0,
         0,
         {}},
        {"PPT Ctrl 0 with CtdpPowerLimit1 0: mode 0 stored, limits kept",
         Variant("power-saving-on"),
         [](Board& b) { ZeroByte(b, kCtdpPowerLimit1Byte); },
         nullptr,
         kPptCtrl,
         0,
         ITEM_STATUS_FAILED,
         std::nullopt,
         {0},
         0,
         0,
         {kDefaultsUnknown125}},
        {"PPT Ctrl 0 with CtdpPowerLimit1 0 and the mailbox gone",
         Variant("power-saving-on"),
         [](Board& b) { ZeroByte(b, kCtdpPowerLimit1Byte); },
         RefuseMailbox,
         kPptCtrl,
         0,
         ITEM_STATUS_FAILED,
         std::nullopt,
         {},
         1,
         1,
         {kDefaultsUnknown125, "C_PPT_ITEM::SetItem mode 0 not stored\r\n"}},
        {"PPT Ctrl 1",
         Default(),
         nullptr,
         nullptr,
         kPptCtrl,
         1,
         ITEM_STATUS_OK,
         std::pair{640u, 640u},
         {1},
         1,
         1,
         {}},
        {"PPT Ctrl 1 with MSR 0x610 locked",
         Default(),
         nullptr,
         LockLimits,
         kPptCtrl,
         1,
         ITEM_STATUS_FAILED,
         std::nullopt,
         {},
         0,
         0,
         {"C_PPT_ITEM::SetItem limits of item 0B060081 not written\r\n",
          "C_PPT_ITEM::SetItem limits of mode 1 not written, mode not stored\r\n"}},
        {"PPT Ctrl 1 whose limit write the processor refuses",
         LimitWritesFault(Default()),
         nullptr,
         nullptr,
         kPptCtrl,
         1,
         ITEM_STATUS_FAILED,
         std::pair{1000u, 2024u},
         {},
         0,
         0,
         {"C_PPT_ITEM::SetItem limits of item 0B060081 not written\r\n",
          "C_PPT_ITEM::SetItem limits of mode 1 not written, mode not stored\r\n"}},
        {"PPT Ctrl 0 with MSR 0x610 locked",
         Variant("power-saving-on"),
         nullptr,
         LockLimits,
         kPptCtrl,
         0,
         ITEM_STATUS_FAILED,
         std::nullopt,
         {},
         1,
         1,
         {"C_PPT_ITEM::SetItem limits of item 0B060081 not written\r\n",
          "C_PPT_ITEM::SetItem limits of mode 0 not written, mode not stored\r\n"}},
        {"PPT Ctrl 1 whose mode store fails: the limits were written",
         Default(),
         nullptr,
         RefuseMailbox,
         kPptCtrl,
         1,
         ITEM_STATUS_FAILED,
         std::pair{640u, 640u},
         {},
         0,
         0,
         {"C_PPT_ITEM::SetItem mode 1 not stored\r\n"}},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.what);
        WithBoard(
            c.profile,
            [&](Board& board) {
                PluginHost host;
                if (c.after_load) {
                    c.after_load(board);
                }
                board.ClearLog();
                vboard::ClearDebugStrings();
                const uint64_t before = board.Msr(kMsrLimits);
                EXPECT_EQ(host.Set(c.id, c.value, kSave).status, c.status);
                if (c.limits) {
                    EXPECT_EQ(Pl1(board.Msr(kMsrLimits)), c.limits->first);
                    EXPECT_EQ(Pl2(board.Msr(kMsrLimits)), c.limits->second);
                } else {
                    EXPECT_EQ(hwlog::Count(board, OpKind::MsrWrite, kMsrLimits), 0u);
                    EXPECT_EQ(board.Msr(kMsrLimits), before);
                }
                EXPECT_EQ(ModeStores(board), c.modeStores);
                if (!c.modeStores.empty() && c.limits) {
                    // The mode is stored only once the limits are written.
                    const long write = FirstIndex(board, OpKind::MsrWrite, kMsrLimits);
                    const long smi = FirstIndex(board, OpKind::Smi);
                    EXPECT_GE(write, 0);
                    EXPECT_LT(write, smi);
                }
                EXPECT_EQ(TraceLines("C_PPT_ITEM::SetItem"), c.traced);
                board.LiveFaults().refusedMaps.clear();
                EXPECT_EQ(VariableByte(board, kAp, kOcmrGuid, kPowerSavingModeByte), c.modeByte);
                EXPECT_EQ(host.Get(kPptCtrl).value, c.modeShown);
            },
            c.before_load);
    }
}

// The preset's writes in order: item, variable, offset and the "on" value.
struct PresetField {
    uint32_t id;
    const char* variable;
    const char* guid;
    uint32_t offset;
    uint32_t on;
};
namespace guids = vboard::variable_guids;
const PresetField kPreset[] = {
    {0x0B070060, "CpuSetup", guids::kCpuSetupGuid, 10, 1},
    {0x0B070061, "CpuSetup", guids::kCpuSetupGuid, 21, 1},
    {0x0B070062, "CpuSetup", guids::kCpuSetupGuid, 76, 6},
    {0x0B070063, "Setup", guids::kSetupGuid, 83, 1},
    {0x0B070064, "Setup", guids::kSetupGuid, 84, 1},
    {0x0B070065, "PchSetup", guids::kPchSetupGuid, 1304, 2},
    {0x0B070066, "PchSetup", guids::kPchSetupGuid, 284, 2},
    {0x0B070067, "SaSetup", guids::kSaSetupGuid, 174, 2},
    {0x0B070068, "SaSetup", guids::kSaSetupGuid, 173, 2},
    {0x0B070069, "SaSetup", guids::kSaSetupGuid, 891, 3},
    {0x0B070070, "PchSetup", guids::kPchSetupGuid, 83, 0},
    {0x0B070071, "PchSetup", guids::kPchSetupGuid, 84, 0},
    {0x0B070072, "PchSetup", guids::kPchSetupGuid, 85, 0},
    {0x0B070073, "PchSetup", guids::kPchSetupGuid, 86, 0},
    {0x0B070074, "PchSetup", guids::kPchSetupGuid, 87, 0},
    {0x0B070075, "PchSetup", guids::kPchSetupGuid, 88, 0},
};

std::string Hex8(uint32_t v) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

// Each write maps the mailbox buffer once: the mapping after `taken` writes is refused.
TEST(PowerSavePresetFailures, StopsAtTheFirstSettingNotTakenAndTracesTheOnesStored) {
    constexpr uint8_t kUntouched = 0xCC;
    for (uint32_t taken : {0u, 4u, 15u, 16u}) {
        SCOPED_TRACE(taken);
        WithBoard(Default(), [&](Board& board) {
            PluginHost host;
            for (const PresetField& f : kPreset) {
                SetVariableByte(board, f.variable, vboard::ParseGuid(f.guid), f.offset, kUntouched);
            }
            board.LiveFaults().refusedMaps.push_back({kRambBegin, kRambEnd, taken, 1});
            board.ClearLog();
            vboard::ClearDebugStrings();
            const bool complete = taken == std::size(kPreset);
            EXPECT_EQ(host.Set(kPowerSaveCState, 1, 0).status,
                      complete ? ITEM_STATUS_OK : ITEM_STATUS_FAILED);
            const auto sets = Sets(board);
            ASSERT_EQ(sets.size(), taken) << "nothing written after the first failure";
            for (size_t i = 0; i < std::size(kPreset); ++i) {
                SCOPED_TRACE(i);
                const PresetField& f = kPreset[i];
                if (i < taken) {
                    EXPECT_EQ(sets[i].name, f.variable);
                    EXPECT_EQ(sets[i].offset, f.offset);
                }
                EXPECT_EQ(VariableByte(board, f.variable, vboard::ParseGuid(f.guid), f.offset),
                          i < taken ? f.on : kUntouched);
            }
            std::vector<std::string> expected;
            if (!complete) {
                expected.push_back("C_POWER_SAVE_C_STATE::SetItem stopped at item " +
                                   Hex8(kPreset[taken].id) + ", " + std::to_string(taken) +
                                   " stored\r\n");
                for (uint32_t i = 0; i < taken; ++i) {
                    expected.push_back("C_POWER_SAVE_C_STATE::SetItem stored " +
                                       std::to_string(kPreset[i].on) + " in item " +
                                       Hex8(kPreset[i].id) + "\r\n");
                }
            }
            EXPECT_EQ(TraceLines("C_POWER_SAVE_C_STATE::SetItem"), expected);
        });
    }
}

// The preset's get reads its two settings; either unread leaves the state unknown.
TEST(PowerSavePresetFailures, GetFailsWhenASettingCannotBeRead) {
    struct Row {
        uint32_t mapsTaken;  // mailbox mappings allowed before the rest are refused (two a read)
        int32_t status;
        uint32_t value;
    };
    for (const Row& row : {Row{0, ITEM_STATUS_FAILED, 0}, Row{2, ITEM_STATUS_FAILED, 0},
                           Row{4, ITEM_STATUS_OK, 1}}) {
        SCOPED_TRACE(row.mapsTaken);
        WithBoard(Default(), [&](Board& board) {
            const PresetField& cStates = kPreset[1];
            const PresetField& packageLimit = kPreset[2];
            SetVariableByte(board, cStates.variable, vboard::ParseGuid(cStates.guid),
                            cStates.offset, cStates.on);
            SetVariableByte(board, packageLimit.variable, vboard::ParseGuid(packageLimit.guid),
                            packageLimit.offset, packageLimit.on);
            PluginHost host;
            board.LiveFaults().refusedMaps.push_back({kRambBegin, kRambEnd, row.mapsTaken, 1});
            vboard::ClearDebugStrings();
            const auto answer = host.Get(kPowerSaveCState);
            EXPECT_EQ(answer.status, row.status);
            EXPECT_EQ(answer.value, row.value);
            EXPECT_EQ(TraceLines("C_POWER_SAVE_C_STATE::GetItem settings not read").size(),
                      row.status == ITEM_STATUS_FAILED ? 1u : 0u);
        });
    }
}

}  // namespace
