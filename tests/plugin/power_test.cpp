// Power and platform settings through the loaded plug-in: the package power limits in watts and
// the optimised-limit table, the persisted power-saving mode, the power readout on the board
// clock, the power-saving preset and the catalogue of the power chain.
#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "tests/plugin/test_board.h"
#include "tests/support/plugin_host.h"
#include "tests/support/scenario.h"

namespace {

using namespace testboard;
using scenario::WithBoard;
using vboard::Board;

constexpr uint32_t kPptCtrl = 0x0B060080;
constexpr uint32_t kPptLimit = 0x0B060081;
constexpr uint32_t kPptValue = 0x0B060082;
constexpr uint32_t kPptPsFlag = 0x0B060083;
constexpr uint32_t kPowerSaveCState = 0x0B060055;
constexpr uint32_t kSystemPerformance = 0x0B060001;
constexpr uint32_t kPackageCStateLimit = 0x0B070062;
constexpr uint32_t kSave = ITEM_OPERATION_SAVE;

constexpr uint32_t kMsrUnits = 0x606;
constexpr uint32_t kMsrLimits = 0x610;
constexpr uint32_t kMsrEnergy = 0x611;
constexpr uint32_t kMsrInfo = 0x614;
constexpr uint64_t kPl1Enable = 1ull << 15;
constexpr uint64_t kPl2Enable = 1ull << 47;
constexpr uint64_t kClampBits = 1ull << 16 | 1ull << 48;  // set by the firmware, kept

const std::string kAp = "VARSTORE_OCMR_SETTINGS_AP_DATA_NAME";
const std::string kOcmr = "VARSTORE_OCMR_SETTINGS_NAME";
const Guid kOcmrGuid = testboard::kOcmrGuid;
constexpr uint32_t kPowerSavingModeByte = 19;

uint32_t Pl1(uint64_t limits) {
    return uint32_t(limits & 0x7FFF);
}
uint32_t Pl2(uint64_t limits) {
    return uint32_t(limits >> 32 & 0x7FFF);
}

// Stores of the persisted power-saving mode the firmware saw.
std::vector<uint32_t> ModeStores(const Board& board) {
    std::vector<uint32_t> stores;
    for (const auto& r : Sets(board)) {
        if (r.name == kAp && r.offset == kPowerSavingModeByte) {
            stores.push_back(r.data);
        }
    }
    return stores;
}

bool Traced(const std::string& line) {
    const auto lines = vboard::DebugStrings();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

nlohmann::ordered_json Profile(const std::string& name) {
    return name == "default" ? testboard::Default() : testboard::Variant(name);
}

TEST(PowerCatalogue, RegistersThePublicRowsButTheTurboProfile) {
    WithBoard(Default(), [](Board&) {
        PluginHost host;
        std::vector<uint32_t> power;
        for (uint32_t id : host.Ids()) {
            if ((id >> 24) == 0x0B) {
                power.push_back(id);
            }
        }
        EXPECT_EQ(power.size(), 23u) << "the 24 public rows less Set Turbo Profile";
        EXPECT_EQ(host.IndexOf(0x0B060024), -1);
        EXPECT_TRUE(Traced("C_TURBO_PROFILE::C_TURBO_PROFILE\r\n"));
        auto d = [&](uint32_t id) { return host.Describe(size_t(host.IndexOf(id))); };
        EXPECT_EQ(d(kPptLimit).minimum, 0u);
        EXPECT_EQ(d(kPptLimit).step, 1);
        EXPECT_EQ(d(kPptLimit).count, 4096);
        EXPECT_EQ(d(kPptValue).minimum, 0xFF000000u);
        EXPECT_EQ(d(kPptValue).step, 100);
        EXPECT_EQ(d(kPptValue).count, 40951);
        EXPECT_EQ(d(kPptCtrl).flags, ITEM_FLAG_BIT27) << "the default part has an optimised limit";
        EXPECT_STREQ(d(0x0B070069).name, "PEG - ASPM");
        EXPECT_EQ(host.Get(0x0B0600A0).value, 3u);
    });
}

// Package C State Limit is byte 76 of CpuSetup: read once, 33 when it is the default 0.
TEST(PowerCatalogue, SettingItemsReadTheirByteOnce) {
    WithBoard(
        Default(),
        [](Board& board) {
            PluginHost host;
            board.ClearLog();
            EXPECT_EQ(host.Get(kPackageCStateLimit).status, ITEM_STATUS_DEFAULT);
            EXPECT_EQ(host.Get(kPackageCStateLimit).status, ITEM_STATUS_DEFAULT);
            ASSERT_EQ(board.MailboxLog().size(), 1u);
            EXPECT_EQ(board.MailboxLog()[0].name, "CpuSetup");
            EXPECT_EQ(board.MailboxLog()[0].offset, 76u);
        },
        [](Board& board) { SetVariableByte(board, "CpuSetup", testboard::kCpuSetupGuid, 76, 0); });
}

// The optimised limit found for each processor, and what loading then does with "PPT Ctrl"
// and the persisted mode.
TEST(OptimizedLimit, TableLookupsHitsAndMisses) {
    struct Case {
        const char* variant;
        std::vector<std::pair<uint32_t, uint8_t>> description;  // AP data bytes changed
        uint32_t optimized;
    };
    const Case cases[] = {
        {"default", {}, 80},        // unlocked refresh 8+12 at 125 W
        {"default", {{20, 0}}, 0},  // unlocked, not refresh: no 8+12 row
        {"default", {{18, 16}}, 125},
        {"default", {{20, 0}, {18, 8}}, 80},
        {"default", {{16, 3}}, 0},  // a generation the table does not describe
        {"default", {{16, 1}}, 80},
        {"locked-65w", {}, 65},
        {"locked-65w", {{20, 0}, {18, 16}}, 55},
        {"locked-no-optimised-limit", {}, 0},  // locked refresh 8+12 at 125 W
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.variant << " expecting " << c.optimized);
        WithBoard(
            Profile(c.variant),
            [&](Board& board) {
                PluginHost host;
                EXPECT_TRUE(Traced("GetCtdpOptimizeValue:" + std::to_string(c.optimized) + "\r\n"));
                const uint32_t flags = host.Describe(size_t(host.IndexOf(kPptCtrl))).flags;
                EXPECT_EQ((flags & ITEM_FLAG_HIDDEN) != 0, c.optimized == 0);
                // Without an optimised limit every one of the four constructors stores mode 0.
                EXPECT_EQ(ModeStores(board).size(), c.optimized == 0 ? 4u : 0u);
                EXPECT_EQ(VariableByte(board, kAp, kOcmrGuid, kPowerSavingModeByte), 0);
            },
            [&](Board& board) {
                for (auto [offset, value] : c.description) {
                    SetVariableByte(board, kAp, kOcmrGuid, offset, value);
                }
            });
    }
}

// A persisted mode of 1 sets both limits to the optimised value while loading, unless the
// firmware setup fixes a limit or the processor has no optimised limit: then it is reset to 0,
// as is a persisted mode that "PPT Ctrl" does not offer. The mode shown is one a set takes.
TEST(OptimizedLimit, ConstructorsReapplyOrResetThePersistedMode) {
    struct Case {
        const char* variant;
        uint32_t overrideOffset;           // 0: none
        std::optional<uint8_t> persisted;  // the mode byte, when not the variant's
        uint32_t mode;
        uint32_t pl1;  // counts of 1/8 W
    };
    const Case cases[] = {
        {"power-saving-on", 0, std::nullopt, 1, 640},
        {"power-saving-on", 1029, std::nullopt, 0, 1000},
        {"power-saving-on", 1034, std::nullopt, 0, 1000},  // the high byte of Pl2Override
        {"default", 0, 2, 0, 1000},
        {"default", 0, 0xFF, 0, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.variant << " " << c.overrideOffset << " "
                                        << int(c.persisted.value_or(0)));
        WithBoard(
            Profile(c.variant),
            [&](Board& board) {
                PluginHost host;
                const auto shown = host.Get(kPptCtrl);
                EXPECT_EQ(shown.value, c.mode);
                EXPECT_EQ(VariableByte(board, kAp, kOcmrGuid, kPowerSavingModeByte), c.mode);
                EXPECT_EQ(Pl1(board.Msr(kMsrLimits)), c.pl1);
                EXPECT_EQ(Pl2(board.Msr(kMsrLimits)), c.mode == 1 ? 640u : 2024u);
                EXPECT_EQ(host.Set(kPptCtrl, shown.value, kSave).status, ITEM_STATUS_OK);
            },
            [&](Board& board) {
                if (c.overrideOffset != 0) {
                    SetVariableByte(board, kOcmr, kOcmrGuid, c.overrideOffset, 1);
                }
                if (c.persisted) {
                    SetVariableByte(board, kAp, kOcmrGuid, kPowerSavingModeByte, *c.persisted);
                }
            });
    }
}

// Watts to counts: PU 3 (x8), minimum 0x78 and no maximum, as on the default board.
TEST(PowerLimits, WattsBecomeClampedCountsWithBothEnableBits) {
    struct Case {
        uint32_t watts;
        uint32_t counts1;
        uint32_t counts2;
    };
    const Case cases[] = {
        {10, 0x78, 0x78},  // 80 counts, raised to the minimum
        {4095, 0x7FF8, 0x7FF8},
        {80, 640, 640},
        {0, 1000, 2024},  // back to the firmware's 125 W and 253 W
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.watts);
        WithBoard(Default(), [&](Board& board) {
            PluginHost host;
            board.SetMsr(kMsrLimits, 0x78 | uint64_t(0x78) << 32 | kClampBits);  // enables off
            EXPECT_EQ(host.Set(kPptLimit, c.watts, 0).status, ITEM_STATUS_OK)
                << "written whatever the operation";
            const uint64_t limits = board.Msr(kMsrLimits);
            EXPECT_EQ(Pl1(limits), c.counts1);
            EXPECT_EQ(Pl2(limits), c.counts2);
            EXPECT_EQ(limits & (kPl1Enable | kPl2Enable | kClampBits),
                      kPl1Enable | kPl2Enable | kClampBits);
            EXPECT_EQ(host.Get(kPptLimit).value, c.counts2 / 8) << "answers PL2 in watts";
        });
    }
    // A maximum in MSR 0x614 caps the counts.
    WithBoard(Default(), [](Board& board) {
        PluginHost host;
        board.SetMsr(kMsrInfo, board.Msr(kMsrInfo) | uint64_t(2000) << 32);
        host.Set(kPptLimit, 4095, 0);
        EXPECT_EQ(Pl1(board.Msr(kMsrLimits)), 2000u);
        EXPECT_EQ(Pl2(board.Msr(kMsrLimits)), 2000u);
    });
}

// A power unit of 0, or one whose multiplier 2^PU does not fit 8 bits, writes nothing; the
// latter also reads 0 W.
TEST(PowerLimits, UnitsThatDoNotFitLeaveTheLimitsAlone) {
    struct Case {
        uint64_t units;
        uint32_t watts;  // PPT Limit[W] get
    };
    const Case cases[] = {{0x000A0E00, 2024}, {0x000A0E07, 15}, {0x000A0E08, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.units);
        WithBoard(Default(), [&](Board& board) {
            PluginHost host;
            board.SetMsr(kMsrUnits, c.units);
            const uint64_t before = board.Msr(kMsrLimits);
            host.Set(kPptLimit, 50, 0);
            if ((c.units & 0xF) == 7) {
                EXPECT_EQ(Pl1(board.Msr(kMsrLimits)), 50u * 128) << "2^7 still fits";
                return;
            }
            EXPECT_EQ(board.Msr(kMsrLimits), before);
            EXPECT_EQ(host.Get(kPptLimit).value, c.watts);
        });
    }
}

TEST(PowerLimits, PptCtrlSwitchesBetweenOptimisedAndFirmwareLimits) {
    WithBoard(Default(), [](Board& board) {
        PluginHost host;
        EXPECT_EQ(host.Set(kPptCtrl, 1, kSave).status, ITEM_STATUS_OK);
        EXPECT_EQ(Pl1(board.Msr(kMsrLimits)), 640u);
        EXPECT_EQ(Pl2(board.Msr(kMsrLimits)), 640u);
        EXPECT_EQ(host.Get(kPptCtrl).value, 1u);
        EXPECT_EQ(ModeStores(board), std::vector<uint32_t>{1});
        EXPECT_EQ(host.Set(kPptCtrl, 0, kSave).status, ITEM_STATUS_OK);
        EXPECT_EQ(Pl1(board.Msr(kMsrLimits)), 1000u);
        EXPECT_EQ(Pl2(board.Msr(kMsrLimits)), 2024u);
        EXPECT_EQ(ModeStores(board), (std::vector<uint32_t>{1, 0}));
    });
    WithBoard(testboard::Variant("locked-no-optimised-limit"), [](Board& board) {
        PluginHost host;
        const uint64_t before = board.Msr(kMsrLimits);
        EXPECT_EQ(host.Set(kPptCtrl, 1, kSave).status, ITEM_STATUS_OK);
        EXPECT_EQ(board.Msr(kMsrLimits), before) << "no optimised limit to set";
        EXPECT_EQ(VariableByte(board, kAp, kOcmrGuid, kPowerSavingModeByte), 1);
    });
}

TEST(PowerLimits, PsFlagAcceptsOptimisedOrUnfixedDefaultLimits) {
    struct Case {
        uint32_t pl1Counts;
        uint32_t pl2Counts;
        bool pl1Override;
        uint32_t flag;
    };
    const Case cases[] = {
        {1000, 2024, false, 1},  // the firmware's defaults, not fixed by setup
        {1000, 2024, true, 0},   // PL1 fixed by setup: its default no longer counts
        {640, 640, true, 1},     // the optimised limit, overrides or not
        {640, 2024, false, 1},  {800, 800, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pl1Counts << " " << c.pl2Counts);
        WithBoard(
            Default(),
            [&](Board& board) {
                PluginHost host;
                board.SetMsr(kMsrLimits,
                             c.pl1Counts | kPl1Enable | uint64_t(c.pl2Counts) << 32 | kPl2Enable);
                const auto answer = host.Get(kPptPsFlag);
                EXPECT_EQ(answer.status, ITEM_STATUS_OK);
                EXPECT_EQ(answer.value, c.flag);
            },
            [&](Board& board) {
                if (c.pl1Override) {
                    SetVariableByte(board, kOcmr, kOcmrGuid, 1029, 1);
                }
            });
    }
}

// The first reading samples the counter one second apart on the board clock; later readings
// average since the one before.
TEST(PowerReadout, FirstReadingWaitsOneVirtualSecond) {
    WithBoard(Default(), [](Board& board) {
        PluginHost host;
        board.SetPackageLoadMilliwatts(4000);
        board.SetMsr(kMsrEnergy, 1000000);
        const uint64_t start = board.NowUs();
        const auto wall = std::chrono::steady_clock::now();
        const auto first = host.Get(kPptValue);
        EXPECT_LT(std::chrono::steady_clock::now() - wall, std::chrono::milliseconds(500));
        EXPECT_GE(board.NowUs() - start, 1000000u);
        EXPECT_EQ(first.status, ITEM_STATUS_OK);
        EXPECT_EQ(first.value, 40u) << "65536 counts of 1/2^14 J in one second: 4.0 W";
        EXPECT_TRUE(Traced("MsrValue2:0x104240\r\n"));
        EXPECT_TRUE(Traced("EnergyInterval3:40\r\n"));

        board.SetPackageLoadMilliwatts(95000);
        board.AdvanceUs(2000000);
        EXPECT_EQ(host.Get(kPptValue).value, 950u) << "the average over the two seconds since";
        board.SetPackageLoadMilliwatts(200000);  // clamped by PL1 125 W
        board.AdvanceUs(500000);
        EXPECT_EQ(host.Get(kPptValue).value, 1250u);
    });
}

TEST(PowerReadout, SameMillisecondAnswersTheLastValueAndZeroUnitAnswersZero) {
    WithBoard(Default(), [](Board& board) {
        PluginHost host;
        EXPECT_EQ(host.Get(kPptValue).value, 650u) << "the default load, 65 W";
        vboard::ClearDebugStrings();
        EXPECT_EQ(host.Get(kPptValue).value, 650u);
        EXPECT_TRUE(Traced("DelayTime:0\r\n")) << "the next reading came in the same millisecond";

        board.AdvanceUs(1000000);
        board.SetMsr(kMsrUnits, 0x000A0003);  // energy unit field 0
        EXPECT_EQ(host.Get(kPptValue).value, 0u);
        board.SetMsr(kMsrUnits, 0x000A0E03);
        EXPECT_EQ(host.Get(kPptValue).value, 650u) << "lastPower was kept";
        board.AdvanceUs(1000000);
        board.SetMsr(kMsrUnits, 0x000A1003);  // 2^16 does not fit 16 bits
        EXPECT_EQ(host.Get(kPptValue).value, 0u);
    });
}

TEST(PowerReadout, CounterWrapBetweenReadings) {
    WithBoard(Default(), [](Board& board) {
        PluginHost host;
        board.SetPackageLoadMilliwatts(0);
        board.SetMsr(kMsrEnergy, 0xFFFFFF00);
        EXPECT_EQ(host.Get(kPptValue).value, 0u);
        board.SetMsr(kMsrEnergy, 0x100);
        board.AdvanceUs(1000000);
        vboard::ClearDebugStrings();
        host.Get(kPptValue);
        EXPECT_TRUE(Traced("EnergyInterval:512\r\n")) << "0x200 units across the wrap";
    });
}

// Readings of several threads run one at a time: one first reading, and every later reading's
// trace lines come together in their order. The threads also move the board clock, so the
// readings see real intervals.
TEST(PowerReadout, ConcurrentReadingsDoNotInterleave) {
    WithBoard(Default(), [](Board& board) {
        PluginHost host;
        std::vector<std::thread> threads;
        std::atomic<int> failed{0};
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 25; ++i) {
                    if (host.Get(kPptValue).status != ITEM_STATUS_OK) {
                        ++failed;
                    }
                    board.AdvanceUs(1500);
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(failed.load(), 0);
        // The steps of a later reading, in order; a reading ends early when no millisecond
        // passed, else with its answer.
        const std::vector<std::string> steps = {
            "PrevData:", "PrevCount:", "Data:", "TickCount:", "DelayTime:"};
        size_t firstReadings = 0;
        size_t laterReadings = 0;
        size_t next = 0;  // index into steps of the line expected next; 0 between readings
        for (const std::string& line : vboard::DebugStrings()) {
            firstReadings += line.rfind("MsrValue1:", 0) == 0;
            for (size_t k = 0; k < steps.size(); ++k) {
                if (line.rfind(steps[k], 0) == 0) {
                    EXPECT_EQ(k, next) << "interleaved at " << line;
                    next = k + 1 == steps.size() ? 0 : k + 1;
                    laterReadings += k == 0;
                }
            }
        }
        EXPECT_EQ(firstReadings, 1u);
        EXPECT_EQ(laterReadings, 99u);
    });
}

// The preset's values, item by item in write order: variable, offset, on, off.
struct PresetField {
    const char* variable;
    uint32_t offset;
    uint32_t on;
    uint32_t off;
};
const PresetField kPreset[] = {
    {"CpuSetup", 10, 1, 1},  {"CpuSetup", 21, 1, 255}, {"CpuSetup", 76, 6, 255},
    {"Setup", 83, 1, 1},     {"Setup", 84, 1, 0},      {"PchSetup", 1304, 2, 0},
    {"PchSetup", 284, 2, 4}, {"SaSetup", 174, 2, 0},   {"SaSetup", 173, 2, 0},
    {"SaSetup", 891, 3, 0},  {"PchSetup", 83, 0, 0},   {"PchSetup", 84, 0, 0},
    {"PchSetup", 85, 0, 0},  {"PchSetup", 86, 0, 0},   {"PchSetup", 87, 0, 0},
    {"PchSetup", 88, 0, 0},
};

TEST(PowerSavePreset, StoresItsColumnInOrderWhateverTheOperation) {
    struct Case {
        uint32_t value;
        bool on;
    };
    for (const Case c : {Case{1, true}, Case{0, false}, Case{7, true}}) {
        SCOPED_TRACE(c.value);
        WithBoard(Default(), [&](Board& board) {
            PluginHost host;
            board.ClearLog();
            EXPECT_EQ(host.Set(kPowerSaveCState, c.value, 0).status, ITEM_STATUS_OK);
            const auto sets = Sets(board);
            ASSERT_EQ(sets.size(), std::size(kPreset));
            for (size_t i = 0; i < sets.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(sets[i].name, kPreset[i].variable);
                EXPECT_EQ(sets[i].offset, kPreset[i].offset);
                EXPECT_EQ(sets[i].size, 1u);
                EXPECT_EQ(sets[i].data, c.on ? kPreset[i].on : kPreset[i].off);
            }
            const size_t requests = board.MailboxLog().size();
            EXPECT_EQ(host.Get(kPowerSaveCState).value, c.on ? 1u : 0u);
            EXPECT_EQ(board.MailboxLog().size(), requests) << "answered from the items' caches";
        });
    }
}

TEST(SystemPerformance, KeepsTheLowByteInMemory) {
    WithBoard(Default(), [](Board& board) {
        PluginHost host;
        board.ClearLog();
        EXPECT_EQ(host.Get(kSystemPerformance).value, 0u);
        EXPECT_EQ(host.Set(kSystemPerformance, 0x1FF, 2).status, ITEM_STATUS_OK);
        EXPECT_EQ(host.Get(kSystemPerformance).value, 0xFFu);
        EXPECT_TRUE(board.Log().empty()) << "nothing persisted";
    });
}

}  // namespace
