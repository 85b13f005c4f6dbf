// Voltage-regulator settings through the loaded plug-in: load-line codes and power-phase rows
// on the controller at SMBus address 0x20, seen from the bus log; range failures without bus
// traffic; the global lock; the graphics item without integrated graphics.
#include <algorithm>

#include <gtest/gtest.h>

#include "tests/plugin/hardware_log.h"
#include "tests/plugin/test_board.h"
#include "tests/support/plugin_host.h"
#include "tests/support/scenario.h"

namespace {

using namespace testboard;
using scenario::WithBoard;
using vboard::Board;

constexpr uint32_t kLoadLine = 0x0E080020;
constexpr uint32_t kPhase = 0x0E080026;
constexpr uint32_t kGraphicsLoadLine = 0x0E08002A;
constexpr uint8_t kController = 0x20;
const std::string kOcmr = "VARSTORE_OCMR_SETTINGS_NAME";
const Guid kOcmrGuid = testboard::kOcmrGuid;

// One register write to the controller. The defaulted comparison lets whole write sequences be
// compared with a single EXPECT_EQ.
struct Write {
    uint8_t reg;
    uint8_t value;
    bool operator==(const Write&) const = default;
};

// Returns the controller's writes in bus order. Reads and traffic to other addresses are left out,
// so the read half of a read-modify-write does not show up here; tests that need it look at the
// bus log itself.
std::vector<Write> Writes(const Board& board) {
    std::vector<Write> writes;
    for (const auto& t : board.SmbusLog()) {
        if (!t.read && t.address == kController) {
            writes.push_back({t.command, uint8_t(t.data)});
        }
    }
    return writes;
}

// The stored choice is one-based; the registers disagree, so a get answers the start index.
TEST(VrSettings, StartIndexComesFromTheOneBasedVariable) {
    // The variable counts from 1 and the item from 0, so 3 becomes 2 and 8 becomes 7. A stored 0
    // must also give index 0 and not wrap to 0xFFFFFFFF.
    for (auto [stored, index] : {std::pair{3, 2u}, {0, 0u}, {1, 0u}, {8, 7u}}) {
        SCOPED_TRACE(stored);
        WithBoard(
            Default(),
            [&](Board& board) {
                PluginHost host;
                // 0x99 and 0x88 are valid load-line codes, for index 2 and index 3. Only their
                // disagreement keeps the get from deriving an index from them.
                board.SetSmbusRegister(kController, 0x0D, 0x99);
                board.SetSmbusRegister(kController, 0x0E, 0x88);
                const auto answer = host.Get(kLoadLine);
                EXPECT_EQ(answer.status, ITEM_STATUS_OK);
                EXPECT_EQ(answer.value, index);
                EXPECT_EQ(host.Get(kPhase).value, index) << "the phase item reads no register";
            },
            [&](Board& board) {
                // Both stored choices get the same value before the plug-in loads, so one expected
                // index serves the load line and the phase item.
                SetVariableByte(board, kOcmr, kOcmrGuid, 1207, uint8_t(stored));
                SetVariableByte(board, kOcmr, kOcmrGuid, 1216, uint8_t(stored));
            });
    }
}

TEST(VrSettings, LoadLineCodesBothWays) {
    const uint8_t codes[] = {0xEE, 0xCC, 0x99, 0x88, 0x66, 0x44, 0x22, 0x00};
    WithBoard(Default(), [&](Board& board) {
        PluginHost host;
        // Stops at 6: the table has an eighth code, 0x00, but a set of index 7 is refused, as the
        // range test below shows.
        for (uint32_t index = 0; index < 7; ++index) {
            SCOPED_TRACE(index);
            board.ClearLog();
            const size_t before = board.SmbusLog().size();
            // Operation 0 asks for neither apply nor save, yet these items still write the
            // controller.
            EXPECT_EQ(host.Set(kLoadLine, index, 0).status, ITEM_STATUS_OK);
            const auto writes = Writes(board);
            // Two transactions in all, so the set writes both registers without reading either.
            // This also guarantees that the two entries indexed below exist.
            ASSERT_EQ(board.SmbusLog().size(), before + 2);
            EXPECT_EQ(writes[writes.size() - 2], (Write{0x0D, codes[index]}));
            EXPECT_EQ(writes.back(), (Write{0x0E, codes[index]}));
            // Both registers now hold the same code, so the get can turn it back into an index.
            EXPECT_EQ(host.Get(kLoadLine).value, index);
            EXPECT_EQ(host.Set(kGraphicsLoadLine, index, 0).status, ITEM_STATUS_OK);
            // The graphics load line uses a single register, 0x2E, so there is no second copy that
            // has to agree.
            EXPECT_EQ(board.SmbusRegister(kController, 0x2E), codes[index]);
            EXPECT_EQ(host.Get(kGraphicsLoadLine).value, index);
        }
        // A code of no level leaves the answer at the current index.
        board.SetSmbusRegister(kController, 0x2E, 0x55);
        // 0x55 is not in the table. The loop ended with a set of index 6, and that is what the get
        // falls back to.
        EXPECT_EQ(host.Get(kGraphicsLoadLine).value, 6u);
    });
}

TEST(VrSettings, OutOfRangeFailsWithoutBusTraffic) {
    // The power phase has two rows and index 3, so 2 has nothing to write.
    const std::pair<uint32_t, uint32_t> cases[] = {{kLoadLine, 8},
                                                   {kGraphicsLoadLine, 0xFFFFFFFF},
                                                   {kGraphicsLoadLine, 8},
                                                   {kPhase, 4},
                                                   {kPhase, 2}};
    WithBoard(Default(), [&](Board& board) {
        PluginHost host;
        for (auto [id, value] : cases) {
            SCOPED_TRACE(testing::Message() << std::hex << id << " " << value);
            const size_t before = board.SmbusLog().size();
            EXPECT_EQ(host.Set(id, value, 0).status, ITEM_STATUS_FAILED);
            EXPECT_EQ(board.SmbusLog().size(), before);
        }
        EXPECT_EQ(host.Get(kPhase).value, 0u) << "no refusal changed the index";
    });
}

// What a get reports is taken back by a set: load-line level 7 (code 0x00, no label) is
// written to the controller, power-phase index 3 is taken without touching it.
TEST(VrSettings, ValuesAGetReportsAreTakenBack) {
    struct Case {
        const char* what;
        uint32_t id;
        std::vector<Write> start;  // controller registers before the load
        uint8_t phaseByte;         // stored one-based choice of the power phase
        uint32_t reads;            // what the get reports, and then sets
        std::vector<Write> writes;
        bool touchesHardware;
    };
    const Case cases[] = {
        {"core load-line at code 0x00",
         kLoadLine,
         {{0x0D, 0x00}, {0x0E, 0x00}},
         0,
         7,
         {{0x0D, 0x00}, {0x0E, 0x00}},
         true},
        {"graphics load-line at code 0x00",
         kGraphicsLoadLine,
         {{0x2E, 0x00}},
         0,
         7,
         {{0x2E, 0x00}},
         true},
        {"power phase stored as 4", kPhase, {}, 4, 3, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WithBoard(
            Default(),
            [&](Board& board) {
                PluginHost host;
                const auto read = host.Get(c.id);
                ASSERT_EQ(read.status, ITEM_STATUS_OK);
                ASSERT_EQ(read.value, c.reads);
                // Other codes first, so the writes of the set show.
                for (const Write& w : c.start) {
                    board.SetSmbusRegister(kController, w.reg, 0x66);
                }
                board.ClearLog();
                const size_t writesBefore = Writes(board).size();
                EXPECT_EQ(host.Set(c.id, c.reads, 0).status, ITEM_STATUS_OK);
                auto writes = Writes(board);
                writes.erase(writes.begin(), writes.begin() + ptrdiff_t(writesBefore));
                EXPECT_EQ(writes, c.writes);
                EXPECT_EQ(hwlog::HardwareAccesses(board) != 0, c.touchesHardware);
                const auto after = host.Get(c.id);
                EXPECT_EQ(after.status, ITEM_STATUS_OK);
                EXPECT_EQ(after.value, c.reads);
            },
            [&](Board& board) {
                for (const Write& w : c.start) {
                    board.SetSmbusRegister(kController, w.reg, w.value);
                }
                SetVariableByte(board, kOcmr, kOcmrGuid, 1216, c.phaseByte);
            });
    }
}

// Index 3 is the current index from then on, whatever the variable held.
TEST(VrSettings, PowerPhaseThreeIsTakenWithoutTheController) {
    WithBoard(Default(), [](Board& board) {
        PluginHost host;
        board.ClearLog();
        EXPECT_EQ(host.Set(kPhase, 3, 0).status, ITEM_STATUS_OK);
        EXPECT_EQ(hwlog::HardwareAccesses(board), 0u) << "no lock and no controller access";
        EXPECT_EQ(host.Get(kPhase).value, 3u);
        EXPECT_EQ(host.Set(kPhase, 1, 0).status, ITEM_STATUS_OK);
        EXPECT_EQ(host.Get(kPhase).value, 1u);
    });
}

// Register 0x1D starts at 0x70 and 0x1E at 0x91. Row 1 keeps the bits 0x20 and 0x10 set, and row 0
// clears them, giving 0x50 and 0x81. Both rows clear bits 4 to 6 of 0x05, so 0xFF becomes 0x8F.
// The remaining registers are written as whole bytes.
TEST(VrSettings, PowerPhaseRowsInWriteOrder) {
    struct Case {
        uint32_t index;
        std::vector<Write> writes;
    };
    // Registers 0x1D, 0x1E and 0x05 start with bits the row does not own.
    const Case cases[] = {
        {1,
         {{0x1D, 0x50 | 0x20},
          {0x1E, 0x81 | 0x10},
          {0x01, 0x33},
          {0x02, 0x33},
          {0x03, 0x19},
          {0x04, 0x00},
          {0x05, 0x8F},
          {0x06, 0x00},
          {0x0B, 0x33},
          {0x0C, 0x33}}},
        {0,
         {{0x1D, 0x50},
          {0x1E, 0x81},
          {0x01, 0x00},
          {0x02, 0x00},
          {0x03, 0x00},
          {0x04, 0x00},
          {0x05, 0x8F},
          {0x06, 0x00},
          {0x0B, 0x33},
          {0x0C, 0x33}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        WithBoard(Default(), [&](Board& board) {
            PluginHost host;
            board.SetSmbusRegister(kController, 0x1D, 0x50 | 0x20);
            board.SetSmbusRegister(kController, 0x1E, 0x81 | 0x10);
            board.SetSmbusRegister(kController, 0x05, 0xFF);
            // Writes already in the log are counted here and cut off below, which leaves those of
            // this one set.
            const size_t before = Writes(board).size();
            EXPECT_EQ(host.Set(kPhase, c.index, 0).status, ITEM_STATUS_OK);
            auto writes = Writes(board);
            writes.erase(writes.begin(), writes.begin() + ptrdiff_t(before));
            // Comparing the complete sequence catches a missing, extra or reordered write, not
            // just a wrong final value.
            EXPECT_EQ(writes, c.writes);
            EXPECT_EQ(host.Get(kPhase).value, c.index);
            // The bus host must be released once the row is done, or it would still be marked as
            // in use for whoever needs it next.
            EXPECT_EQ(board.SmbusHost().inUse, false);
        });
    }
}

// A read-modify-write whose read fails stops the row: a merge of a failed read would clear
// the mode bits that share register 0x1D.
TEST(VrSettings, PowerPhaseStopsWhenTheControllerDoesNotAnswer) {
    WithBoard(Default(), [](Board& board) {
        PluginHost host;
        // The device disappears only after the plug-in has loaded, so the set itself is the first
        // to meet the failure.
        board.SetSmbusDevicePresent(kController, false);
        const size_t before = board.SmbusLog().size();
        EXPECT_EQ(host.Set(kPhase, 1, 0).status, ITEM_STATUS_FAILED);
        const auto log = board.SmbusLog();
        // One entry means that the failed read was neither retried nor followed by a write. The
        // assertion also guards the back() call below.
        ASSERT_EQ(log.size(), before + 1) << "only the read of 0x1D";
        EXPECT_TRUE(log.back().read);
        // This get works with the controller absent because the phase item answers from its index
        // and reads no register.
        EXPECT_EQ(host.Get(kPhase).value, 0u) << "the index did not follow the failed set";
    });
}

// With the firmware holding the global lock, gets and sets leave the status invalid (and the
// framework traces it) and do not touch the controller.
TEST(VrSettings, LockNotObtainedLeavesTheControllerAlone) {
    WithBoard(Default(), [](Board& board) {
        PluginHost host;
        // Taken after loading, so only the gets and sets below run into the held lock.
        board.FirmwareTakeGlobalLock(60000);
        const size_t before = board.SmbusLog().size();
        // ITEM_STATUS_INVALID sets this case apart from ITEM_STATUS_FAILED, which an index out of
        // range or a silent controller gives.
        EXPECT_EQ(host.Set(kLoadLine, 4, 0).status, ITEM_STATUS_INVALID);
        const auto get = host.Get(kLoadLine);
        EXPECT_EQ(get.status, ITEM_STATUS_INVALID);
        EXPECT_EQ(host.Set(kPhase, 1, 0).status, ITEM_STATUS_INVALID);
        EXPECT_EQ(board.SmbusLog().size(), before);
        const auto lines = vboard::DebugStrings();
        // The match is on the full line, including the eight-digit upper-case item number and the
        // line ending, so a change to the trace format fails here.
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "item 0E080020 SetItem function return invalid status\r\n"),
                  lines.end());
    });
}

TEST(VrSettings, GraphicsLoadLineNeedsIntegratedGraphics) {
    for (const char* variant : {"default", "no-igd"}) {
        SCOPED_TRACE(variant);
        const bool igd = std::string(variant) == "default";
        WithBoard(igd ? Default() : testboard::Variant(variant), [&](Board&) {
            PluginHost host;
            // Without integrated graphics the item is not listed at all, while the core load line
            // and the phase item stay available on both boards.
            EXPECT_EQ(host.IndexOf(kGraphicsLoadLine) >= 0, igd);
            EXPECT_GE(host.IndexOf(kLoadLine), 0);
            EXPECT_GE(host.IndexOf(kPhase), 0);
            const auto lines = vboard::DebugStrings();
            EXPECT_EQ(std::count(lines.begin(), lines.end(), "IGD_OR_OGD = 0 \r\n"), igd ? 0 : 3);
        });
    }
}

}  // namespace
