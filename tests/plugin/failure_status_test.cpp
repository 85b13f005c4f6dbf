// When the hardware or the firmware did not do what was asked, the item says so: a set answers
// FAILED (INVALID where the lock was not obtained and the item already said so) and leaves
// alone what it could not finish; a get answers FAILED with value 0 and caches nothing; a
// sequence that stops half written traces what it had written.
#include <functional>

#include <gtest/gtest.h>

#include "tests/plugin/hardware_log.h"
#include "tests/plugin/test_board.h"
#include "tests/support/scenario.h"

namespace {

using scenario::WithBoard;
using vboard::Board;
using vboard::OpKind;

// Closes the item list in a multi-source block. The block {0, 0x06030012, kEnd} below names a
// single item id between its leading 0 and this end mark.
constexpr uint32_t kEnd = 0xFFFFFFFF;
constexpr uint32_t kSave = ITEM_OPERATION_SAVE;

constexpr uint32_t kPptCtrl = 0x0B060080;
constexpr uint32_t kPptLimit = 0x0B060081;
constexpr uint32_t kEnterSetup = 0x10070002;
constexpr uint32_t kS5Switch = 0x13060044;
constexpr uint32_t kGlimWdl = 0x13060056;
constexpr uint32_t kMultiSource = 0x040D002B;
constexpr uint32_t kLoadLine = 0x0E080020;
constexpr uint32_t kPhase = 0x0E080026;
constexpr uint32_t kGraphicsLoadLine = 0x0E08002A;
constexpr uint32_t kSysLowSpeed = 0x040D007D;

constexpr uint32_t kMsrLimits = 0x610;
// While bit 63 is set, the processor keeps the limits in MSR 0x610 as they are, so a set has to
// notice the bit and report failure instead of trusting the write.
constexpr uint64_t kLimitsLock = 1ull << 63;
constexpr uint8_t kRegulator = 0x20;
// The 64 KiB that RefuseMailbox makes unmappable. The plug-in reaches the firmware through a
// buffer in it, so the cases below expect firmware-backed sets and gets to fail once it is
// refused.
constexpr uint64_t kRambBegin = 0x7AE00000;
constexpr uint64_t kRambEnd = 0x7AE10000;
constexpr uint64_t kSidebandBegin = 0xE0000000;
constexpr uint64_t kSidebandEnd = 0xF0000000;

// The fault is part of the profile, so it is in force from load on. It hits writes alone: the
// limits can still be read, which lets the case check that they were kept.
nlohmann::ordered_json LimitWritesFault() {
    auto p = testboard::Default();
    p["faults"]["msrWriteFaults"] = {kMsrLimits};
    return p;
}

void LockLimits(Board& board) {
    // ORs the lock bit into the current value, so the limits themselves stay as they were and the
    // item still reads the same before and after the failed set.
    board.SetMsr(kMsrLimits, board.Msr(kMsrLimits) | kLimitsLock);
}
void RefuseMailbox(Board& board) {
    board.LiveFaults().refusedMaps.push_back({kRambBegin, kRambEnd});
}
void RegulatorAbsent(Board& board) {
    board.SetSmbusDevicePresent(kRegulator, false);
}
constexpr uint32_t kMsrUnits = 0x606;
constexpr uint64_t kDefaultUnits = 0x000A0E03;  // power unit 3: 1/8 W a count
// Differs from kDefaultUnits in the low four bits alone, 3 becoming 0, so the case depends on the
// power unit and not on the other fields.
constexpr uint64_t kNoPowerUnit = 0x000A0E00;

// Takes the faults above away again, so the item can be read back.
void Heal(Board& board) {
    // The lock bit of MSR 0x610 and the profile's write fault are left in place, because they stop
    // writes and the read back needs none.
    board.LiveFaults().refusedMaps.clear();
    board.SetMsr(kMsrUnits, kDefaultUnits);
    board.SetSmbusDevicePresent(kRegulator, true);
}

uint32_t Pl2(uint64_t limits) {
    // The second limit sits in bits 32 to 46, and the mask drops the flag and time bits above it.
    // With 1/8 W a count, 253 W is 253 * 8 = 2024.
    return uint32_t(limits >> 32 & 0x7FFF);
}

size_t SmbusWritesLanded(const Board& board) {
    size_t n = 0;
    for (const auto& t : board.SmbusLog()) {
        // Attempts that no device acknowledged are not counted, so a set may try the absent
        // regulator and still pass. A write that reaches some device fails the check.
        n += !t.read && t.acknowledged ? 1 : 0;
    }
    return n;
}

// One set that must fail. A case with a non-empty block goes through SetBlock, and its value and
// operation are then ignored.
struct SetFailureCase {
    const char* what;
    nlohmann::ordered_json profile;
    // May be null when the profile itself already holds the fault.
    std::function<void(Board&)> after_load;  // the fault, once the plug-in is loaded
    uint32_t id;
    uint32_t value;
    uint32_t operation;
    std::vector<uint32_t> block;
    int32_t status;
    // Runs right after the set and before Heal, on a log holding just what followed ClearLog. It
    // is called without a null check, so every case must supply one.
    std::function<void(const Board&)> untouched;
};

// Each case reads the item, brings in its fault, sets the item and expects the given status. It
// then checks that the hardware was left alone and, where the first read gave a value, that the
// same value comes back once the fault is gone.
TEST(FailureStatus, SetsThatDidNotHappenSaySo) {
    const auto noLimitWrite = [](const Board& board) {
        // Counts attempts, so it fits the cases where the set must give up before writing. The
        // faulting write is attempted by design, so that case compares the register's value
        // instead.
        EXPECT_EQ(hwlog::Count(board, OpKind::MsrWrite, kMsrLimits), 0u);
    };
    const auto noSmi = [](const Board& board) { EXPECT_EQ(board.Count(OpKind::Smi), 0u); };
    const auto noPortWrite = [](const Board& board) {
        EXPECT_EQ(board.Count(OpKind::PortWrite), 0u);
    };
    const auto noSmbusWrite = [](const Board& board) { EXPECT_EQ(SmbusWritesLanded(board), 0u); };
    const SetFailureCase cases[] = {
        {"PPT Limit[W] with MSR 0x610 locked",
         testboard::Default(),
         LockLimits,
         kPptLimit,
         50,
         0,
         {},
         ITEM_STATUS_FAILED,
         noLimitWrite},
        {"PPT Limit[W] whose MSR write faults",
         LimitWritesFault(),
         nullptr,
         kPptLimit,
         50,
         0,
         {},
         ITEM_STATUS_FAILED,
         [](const Board& board) { EXPECT_EQ(Pl2(board.Msr(kMsrLimits)), 2024u) << "253 W kept"; }},
        {"PPT Limit[W] with a power unit of 0",
         testboard::Default(),
         [](Board& board) { board.SetMsr(kMsrUnits, kNoPowerUnit); },
         kPptLimit,
         50,
         0,
         {},
         ITEM_STATUS_FAILED,
         noLimitWrite},
        {"PPT Ctrl off with MSR 0x610 locked",
         testboard::Default(),
         LockLimits,
         kPptCtrl,
         0,
         kSave,
         {},
         ITEM_STATUS_FAILED,
         noLimitWrite},
        {"Enter Bios Setting without a mailbox",
         testboard::Variant("no-ramb"),
         nullptr,
         kEnterSetup,
         1,
         0,
         {},
         ITEM_STATUS_FAILED,
         noSmi},
        {"Enter Bios Setting whose read back of OsIndications fails",
         testboard::Default(),
         [](Board& board) {
             // The request is written, the answer cannot be mapped, the write would map again.
             board.LiveFaults().refusedMaps.push_back({kRambBegin, kRambEnd, 1, 1});
         },
         kEnterSetup,
         1,
         0,
         {},
         ITEM_STATUS_FAILED,
         [](const Board& board) {
             EXPECT_TRUE(testboard::Sets(board).empty()) << "no merge of a failed read written";
         }},
        {"Enter Bios Setting, mailbox buffer unreachable",
         testboard::Default(),
         RefuseMailbox,
         kEnterSetup,
         1,
         0,
         {},
         ITEM_STATUS_FAILED,
         noSmi},
        {"lighting switch, mailbox buffer unreachable",
         testboard::Default(),
         RefuseMailbox,
         kS5Switch,
         0,
         0,
         {},
         ITEM_STATUS_FAILED,
         noSmi},
        {"multi source with the lock held by the firmware",
         testboard::Default(),
         [](Board& board) { board.FirmwareTakeGlobalLock(10000); },
         kMultiSource,
         0,
         0,
         {0, 0x06030012, kEnd},
         ITEM_STATUS_FAILED,
         noPortWrite},
        {"load-line without the regulator controller",
         testboard::Default(),
         RegulatorAbsent,
         kLoadLine,
         4,
         0,
         {},
         ITEM_STATUS_FAILED,
         noSmbusWrite},
        {"graphics load-line without the regulator controller",
         testboard::Default(),
         RegulatorAbsent,
         kGraphicsLoadLine,
         4,
         0,
         {},
         ITEM_STATUS_FAILED,
         noSmbusWrite},
    };
    for (const SetFailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        WithBoard(c.profile, [&](Board& board) {
            PluginHost host;
            // Taken while the hardware still answers, unless the profile already holds the fault.
            // In a case such as the one without a mailbox this read may fail, and the comparison
            // at the end is then skipped.
            const auto before = host.Get(c.id);
            if (c.after_load) {
                c.after_load(board);
            }
            // Loading the plug-in and the first get leave operations in the log too. Without
            // clearing it here, the zero counts could fail on work the set never did.
            board.ClearLog();
            const int32_t status = c.block.empty() ? host.Set(c.id, c.value, c.operation).status
                                                   : hwlog::SetBlock(host, c.id, c.block);
            EXPECT_EQ(status, c.status);
            c.untouched(board);
            // DEFAULT also comes with a usable value, so both statuses allow the comparison.
            if (before.status == ITEM_STATUS_OK || before.status == ITEM_STATUS_DEFAULT) {
                Heal(board);
                EXPECT_EQ(host.Get(c.id).value, before.value) << "the failed set changed the item";
            }
        });
    }
}

// No expected status or value is stored, because every case must give FAILED and 0.
struct GetFailureCase {
    const char* what;
    nlohmann::ordered_json profile;
    // Runs after loading, which is too late for the lighting items: they are read at load and
    // answer from that value later. Their cases use a profile without a mailbox instead.
    std::function<void(Board&)> after_load;
    uint32_t id;
};

nlohmann::ordered_json DeadMonitor() {
    auto p = testboard::Default();
    p["cooling"]["hwMonitorDead"] = true;
    return p;
}

// The faults come in before the first get of each item, so a plug-in that read the value at load
// and kept it would answer OK here and fail the test.
TEST(FailureStatus, GetsThatReadNothingAnswerZero) {
    const auto refuseSideband = [](Board& board) {
        board.LiveFaults().refusedMaps.push_back({kSidebandBegin, kSidebandEnd});
    };
    const GetFailureCase cases[] = {
        {"load-line without the regulator controller", testboard::Default(), RegulatorAbsent,
         kLoadLine},
        {"graphics load-line without the regulator controller", testboard::Default(),
         RegulatorAbsent, kGraphicsLoadLine},
        {"CPU temperature on a dead monitor chip", DeadMonitor(), nullptr, 0x06030012},
        {"package temperature on a dead monitor chip", DeadMonitor(), nullptr, 0x06030015},
        {"board temperature on a dead monitor chip", DeadMonitor(), nullptr, 0x06030020},
        {"CPU fan on a dead monitor chip", DeadMonitor(), nullptr, 0x06040013},
        {"chassis fan 2 on a dead monitor chip", DeadMonitor(), nullptr, 0x06040059},
        {"+12V on a dead monitor chip", DeadMonitor(), nullptr, 0x06020080},
        {"DRAM voltage on a dead monitor chip", DeadMonitor(), nullptr, 0x06020083},
        {"low-speed switch whose sense pad cannot be mapped", testboard::Default(), refuseSideband,
         kSysLowSpeed},
        {"fan drive mode without a mailbox", testboard::Variant("no-ramb"), nullptr, 0x04070078},
        {"CPU fan drive mode, mailbox buffer unreachable", testboard::Default(), RefuseMailbox,
         0x04060018},
        {"lighting switch read at load without a mailbox", testboard::Variant("no-ramb"), nullptr,
         kS5Switch},
        {"lighting setting read at load without a mailbox", testboard::Variant("no-ramb"), nullptr,
         kGlimWdl},
    };
    for (const GetFailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        WithBoard(c.profile, [&](Board& board) {
            PluginHost host;
            if (c.after_load) {
                c.after_load(board);
            }
            for (int i = 0; i < 2; ++i) {  // nothing cached: the second get fails the same way
                const auto answer = host.Get(c.id);
                EXPECT_EQ(answer.status, ITEM_STATUS_FAILED);
                // The value is checked next to the status, so that leftover data from a failed
                // read cannot reach the caller.
                EXPECT_EQ(answer.value, 0u);
            }
        });
    }
}

// The lighting switch's shown value follows only writes the firmware took.
TEST(FailureStatus, LightingSwitchKeepsItsValueWhenTheWriteFails) {
    WithBoard(testboard::Default(), [](Board& board) {
        PluginHost host;
        // Sets 1 first, so that the refused 0 differs from the value shown and a wrong update
        // would be visible.
        ASSERT_EQ(host.Set(kS5Switch, 1, 0).status, ITEM_STATUS_OK);
        RefuseMailbox(board);
        EXPECT_EQ(host.Set(kS5Switch, 0, 0).status, ITEM_STATUS_FAILED);
        // The mailbox is still refused at this point, so the OK answer has to come from the value
        // the plug-in keeps and not from a new read.
        const auto shown = host.Get(kS5Switch);
        EXPECT_EQ(shown.status, ITEM_STATUS_OK);
        EXPECT_EQ(shown.value, 1u);
        board.LiveFaults().refusedMaps.clear();
        // Checks the firmware's side as well: byte 5 holds 2 after the accepted set of 1, and the
        // refused set must not have changed it.
        EXPECT_EQ(testboard::VariableByte(board, "SetupLedData", testboard::kSetupGuid, 5), 2);
    });
}

// A row that stops half way says failed, traces the registers it had written, and keeps the
// index; the inputs were checked before the first write.
TEST(FailureStatus, PartialRegulatorWritesAreReported) {
    struct Write {
        uint8_t reg;
        uint8_t value;
        // Lets the two lists be compared as a whole, which checks the order of the writes along
        // with registers and values.
        bool operator==(const Write&) const = default;
    };
    struct Case {
        const char* what;
        uint32_t id;
        uint32_t value;
        // Kept as text because it goes into the JSON profile as it stands.
        const char* unanswered;
        std::vector<Write> written;
        // The expected trace starts with the summary line and then lists the completed writes in
        // the order they were made. The count in the summary equals the size of written: stopping
        // at 04 after 1D, 1E, 01, 02 and 03 gives 5.
        std::vector<std::string> traced;
    };
    const Case cases[] = {
        {"power phase, register 0x04 unanswered",
         kPhase,
         1,
         "0x04",
         {{0x1D, 0x20}, {0x1E, 0x10}, {0x01, 0x33}, {0x02, 0x33}, {0x03, 0x19}},
         {"C_VR_SETTING_ITEM::SetItem item 0E080026 stopped at register 04, 5 written\r\n",
          "C_VR_SETTING_ITEM::SetItem wrote 20 to register 1D\r\n",
          "C_VR_SETTING_ITEM::SetItem wrote 10 to register 1E\r\n",
          "C_VR_SETTING_ITEM::SetItem wrote 33 to register 01\r\n",
          "C_VR_SETTING_ITEM::SetItem wrote 33 to register 02\r\n",
          "C_VR_SETTING_ITEM::SetItem wrote 19 to register 03\r\n"}},
        {"power phase, the read of 0x1E unanswered",
         kPhase,
         1,
         "0x1E",
         {{0x1D, 0x20}},
         {"C_VR_SETTING_ITEM::SetItem item 0E080026 stopped at register 1E, 1 written\r\n",
          "C_VR_SETTING_ITEM::SetItem wrote 20 to register 1D\r\n"}},
        {"load-line, register 0x0E unanswered",
         kLoadLine,
         4,
         "0x0E",
         {{0x0D, 0x66}},
         {"C_VR_SETTING_ITEM::SetItem item 0E080020 stopped at register 0E, 1 written\r\n",
          "C_VR_SETTING_ITEM::SetItem wrote 66 to register 0D\r\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto profile = testboard::Default();
        // Register faults belong to the profile, so the device has them before the plug-in loads.
        // The braces make a JSON array with one entry.
        profile["smbus"]["devices"][0]["unanswered"] = {c.unanswered};
        WithBoard(profile, [&](Board& board) {
            PluginHost host;
            // Registers 1D and 1E start at zero because a row may merge its bits into what it
            // reads there. Bits left over from the profile would otherwise show up in the expected
            // 0x20 and 0x10.
            board.SetSmbusRegister(kRegulator, 0x1D, 0x00);
            board.SetSmbusRegister(kRegulator, 0x1E, 0x00);
            const uint32_t indexBefore = host.Get(kPhase).value;
            board.ClearLog();
            // Drops the lines traced during load and the first get, so the exact comparison below
            // sees those of the failing set alone.
            vboard::ClearDebugStrings();
            EXPECT_EQ(host.Set(c.id, c.value, 0).status, ITEM_STATUS_FAILED);
            std::vector<Write> written;
            for (const auto& t : board.SmbusLog()) {
                // The access that stopped the row was not acknowledged, so it is left out, as are
                // the reads that come before a merge.
                if (!t.read && t.acknowledged) {
                    written.push_back({t.command, uint8_t(t.data)});
                }
            }
            EXPECT_EQ(written, c.written);
            const auto lines = TraceLines("C_VR_SETTING_ITEM::SetItem");
            EXPECT_EQ(lines, c.traced);
            if (c.id == kPhase) {
                EXPECT_EQ(host.Get(kPhase).value, indexBefore)
                    << "the index follows only a whole row";
            }
            // The global lock must be free again even when the row stops early, or later users of
            // the bus would find it held.
            EXPECT_EQ(board.GlobalLockWord(), 0u);
        });
    }
}

}  // namespace
