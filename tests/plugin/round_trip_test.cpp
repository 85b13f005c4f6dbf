// A host saves what it read and writes it back: every value a get answers with OK or DEFAULT
// must be taken by a set of the same item, and read back the same afterwards. The walk covers
// the whole catalogue, on the default board and on boards whose stored variables, controllers
// and processors make the gets report other values. Items that answer otherwise stand in the
// table of exceptions below, each with its reason.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/plugin/test_board.h"
#include "tests/support/plugin_host.h"
#include "tests/support/scenario.h"

namespace {

constexpr uint32_t kSaveApply = ITEM_OPERATION_SAVE | ITEM_OPERATION_APPLY;
constexpr uint32_t kEnd = 0xFFFFFFFF;
constexpr uint32_t kKindBlock = 0x0D;

struct Exception {
    int32_t setStatus;  // what the set of the value read answers
    const char* reason;
};

// Items whose set of the value read does not answer OK, or that are not written back.
const std::map<uint32_t, Exception> kExceptions = {
    // Headers, meta items and sensors have no set (NOT_SUPPORTED).
    {0x000600A0, {ITEM_STATUS_NOT_SUPPORTED, "meta header"}},
    {0x00060001, {ITEM_STATUS_NOT_SUPPORTED, "meta item"}},
    {0x00060008, {ITEM_STATUS_NOT_SUPPORTED, "meta item"}},
    {0x00060009, {ITEM_STATUS_NOT_SUPPORTED, "meta item"}},
    {0x00070005, {ITEM_STATUS_NOT_SUPPORTED, "meta item"}},
    {0x0006000C, {ITEM_STATUS_NOT_SUPPORTED, "meta item"}},
    {0x030600A0, {ITEM_STATUS_NOT_SUPPORTED, "group header"}},
    {0x040600A0, {ITEM_STATUS_NOT_SUPPORTED, "group header"}},
    {0x060600A0, {ITEM_STATUS_NOT_SUPPORTED, "group header"}},
    {0x090600A0, {ITEM_STATUS_NOT_SUPPORTED, "group header"}},
    {0x0B0600A0, {ITEM_STATUS_NOT_SUPPORTED, "group header"}},
    {0x0E0600A0, {ITEM_STATUS_NOT_SUPPORTED, "group header"}},
    {0x100600A0, {ITEM_STATUS_NOT_SUPPORTED, "group header"}},
    {0x110600A0, {ITEM_STATUS_NOT_SUPPORTED, "group header"}},
    {0x04060018, {ITEM_STATUS_NOT_SUPPORTED, "PWM-DC state is detected, not set"}},
    {0x04070078, {ITEM_STATUS_NOT_SUPPORTED, "PWM-DC state is detected, not set"}},
    {0x04070068, {ITEM_STATUS_NOT_SUPPORTED, "PWM-DC state is detected, not set"}},
    {0x06030012, {ITEM_STATUS_NOT_SUPPORTED, "sensor"}},
    {0x06030015, {ITEM_STATUS_NOT_SUPPORTED, "sensor"}},
    {0x06030020, {ITEM_STATUS_NOT_SUPPORTED, "sensor"}},
    {0x06040013, {ITEM_STATUS_NOT_SUPPORTED, "sensor"}},
    {0x06040050, {ITEM_STATUS_NOT_SUPPORTED, "sensor"}},
    {0x06040051, {ITEM_STATUS_NOT_SUPPORTED, "sensor"}},
    {0x06040059, {ITEM_STATUS_NOT_SUPPORTED, "sensor"}},
    {0x06020011, {ITEM_STATUS_NOT_SUPPORTED, "sensor"}},
    {0x06020080, {ITEM_STATUS_NOT_SUPPORTED, "sensor"}},
    {0x06020081, {ITEM_STATUS_NOT_SUPPORTED, "sensor"}},
    {0x06020082, {ITEM_STATUS_NOT_SUPPORTED, "sensor"}},
    {0x06020083, {ITEM_STATUS_NOT_SUPPORTED, "sensor"}},
};

// Exceptions of one board only.
struct BoardException {
    const char* board;
    uint32_t id;
    Exception exception;
};
const BoardException kBoardExceptions[] = {
    // Without efficient cores the item counts no slot to select (count 0); the 0 it shows is
    // the selection it starts with, not a core.
    {"no-efficient-cores", 0x030600F5, {ITEM_STATUS_FAILED, "no efficient core to select"}},
};

// Items not written back at all, and why.
const std::map<uint32_t, const char*> kNotWritten = {
    // The get reports whether the preset is on; a 0 does not mean the sixteen settings hold
    // the preset's off column, and writing 0 stores that column over all of them.
    {0x0B060055, "writing 0 overwrites sixteen settings with the off preset"},
    // The get reports the PWM/DC level of the sense pin; the set takes a (switch, drive mode)
    // pair, another quantity, and a write switches the low-speed control.
    {0x040D007D, "get and set carry different quantities"},
    {0x040D006D, "get and set carry different quantities"},
};

struct BlockAnswer {
    int32_t status;
    std::vector<uint32_t> words;
};

BlockAnswer GetBlock(const PluginHost& host, uint32_t id) {
    std::vector<uint32_t> words(64, 0xCCCCCCCC);
    ItemStatus s = {};
    s.dataSize = uint32_t(words.size() * sizeof(uint32_t));
    s.data = words.data();
    reinterpret_cast<StatusCallback>(host.At(size_t(host.IndexOf(id))).get)(&s);
    return {s.status, words};
}

// The value list's entries are seven words (key, value, five descriptor words), ended by the
// terminator; a set takes (key, value) pairs.
std::vector<uint32_t> PairsOf(const std::vector<uint32_t>& list) {
    std::vector<uint32_t> pairs;
    for (size_t i = 0; i + 1 < list.size() && list[i] != kEnd; i += 7) {
        pairs.push_back(list[i]);
        pairs.push_back(list[i + 1]);
    }
    pairs.push_back(kEnd);
    return pairs;
}

int32_t SetBlock(const PluginHost& host, uint32_t id, std::vector<uint32_t> words) {
    ItemStatus s = {};
    s.dataSize = uint32_t(words.size() * sizeof(uint32_t));
    s.data = words.data();
    s.operation = kSaveApply;
    reinterpret_cast<StatusCallback>(host.At(size_t(host.IndexOf(id))).set)(&s);
    return s.status;
}

bool Readable(int32_t status) {
    return status == ITEM_STATUS_OK || status == ITEM_STATUS_DEFAULT;
}

std::string Hex(uint32_t v) {
    char text[11];
    snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

// Gets every registered item, writes back what an OK or DEFAULT get reported and reads it
// again. Returns the number of items written back, so a board where nothing is readable
// cannot pass by accident.
size_t WalkCatalogue(const PluginHost& host, const std::string& board) {
    size_t written = 0;
    for (uint32_t id : host.Ids()) {
        SCOPED_TRACE(Hex(id));
        if (kNotWritten.count(id) != 0) {
            continue;
        }
        Exception expected = {ITEM_STATUS_OK, "no exception"};
        if (const auto found = kExceptions.find(id); found != kExceptions.end()) {
            expected = found->second;
        }
        for (const BoardException& e : kBoardExceptions) {
            if (e.board == board && e.id == id) {
                expected = e.exception;
            }
        }
        SCOPED_TRACE(expected.reason);
        if ((id >> 16 & 0xFF) == kKindBlock) {
            const BlockAnswer before = GetBlock(host, id);
            if (!Readable(before.status)) {
                continue;
            }
            EXPECT_EQ(SetBlock(host, id, PairsOf(before.words)), expected.setStatus);
            const BlockAnswer after = GetBlock(host, id);
            EXPECT_EQ(after.status, before.status);
            EXPECT_EQ(PairsOf(after.words), PairsOf(before.words)) << "the values read back";
            ++written;
            continue;
        }
        const auto before = host.Get(id);
        if (!Readable(before.status)) {
            continue;
        }
        const auto set = host.Set(id, before.value, kSaveApply);
        EXPECT_EQ(set.status, expected.setStatus) << "set of the value read, " << before.value;
        const auto after = host.Get(id);
        EXPECT_EQ(after.status, before.status) << "after writing back " << before.value;
        EXPECT_EQ(after.value, before.value) << "the value read back";
        ++written;
    }
    return written;
}

// Bytes and registers the default board holds with ordinary values, set to the edges of what
// the gets report: load-line index 7 (code 0x00 in the controller), power phase 3, fan mode 2,
// the lighting switches' other encodings, the widest byte of a switch.
void StoredEdges(vboard::Board& board) {
    using testboard::SetVariableByte;
    const Guid setup = vboard::ParseGuid("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
    const Guid ocmr = vboard::ParseGuid("A3A3B874-7636-4182-BA1E-F52C584494E3");
    const Guid cpuSetup = vboard::ParseGuid("B08F97FF-E6E8-4193-A997-5E9E9B0ADB32");
    SetVariableByte(board, "VARSTORE_OCMR_SETTINGS_NAME", ocmr, 1207, 8);  // index 7, one-based
    SetVariableByte(board, "VARSTORE_OCMR_SETTINGS_NAME", ocmr, 1216, 4);  // power phase 3
    SetVariableByte(board, "VARSTORE_OCMR_SETTINGS_NAME", ocmr, 1220, 8);
    SetVariableByte(board, "VARSTORE_OCMR_SETTINGS_NAME", ocmr, 0, 1);  // Nimbo "Manual"
    board.SetSmbusRegister(0x20, 0x0D, 0x00);
    board.SetSmbusRegister(0x20, 0x0E, 0x00);
    board.SetSmbusRegister(0x20, 0x2E, 0x00);
    for (uint32_t offset : {0u, 28u, 56u}) {
        SetVariableByte(board, "XeloWispSetupData", setup, offset, 2);  // fan mode 2
    }
    SetVariableByte(board, "SetupLedData", setup, 4, 3);  // off, companion flag set
    SetVariableByte(board, "SetupLedData", setup, 5, 2);  // on, companion flag clear
    SetVariableByte(board, "Setup", setup, 2, 1);         // Fast Boot "Auto"
    SetVariableByte(board, "CpuSetup", cpuSetup, 10, 0xFF);
}

void LightingOwnsS0(vboard::Board& board) {
    const Guid setup = vboard::ParseGuid("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
    testboard::SetVariableByte(board, "SetupLedData", setup, 3, 1);
}

// A persisted package-power mode the "PPT Ctrl" item does not offer.
void PowerSavingModeTwo(vboard::Board& board) {
    const Guid ocmr = vboard::ParseGuid("A3A3B874-7636-4182-BA1E-F52C584494E3");
    testboard::SetVariableByte(board, "VARSTORE_OCMR_SETTINGS_AP_DATA_NAME", ocmr, 19, 2);
}

struct BoardCase {
    const char* what;
    nlohmann::ordered_json profile;
    void (*prepare)(vboard::Board&);
};

TEST(RoundTrip, EveryValueReadIsTakenBackOnEachBoard) {
    const BoardCase boards[] = {
        {"default", testboard::Default(), nullptr},
        {"stored edges", testboard::Default(), StoredEdges},
        {"GLIM WDL 1", testboard::Default(), LightingOwnsS0},
        {"no-igd", testboard::Variant("no-igd"), nullptr},
        {"no-efficient-cores", testboard::Variant("no-efficient-cores"), nullptr},
        {"fixed-ratio-limits", testboard::Variant("fixed-ratio-limits"), nullptr},
        {"locked-65w", testboard::Variant("locked-65w"), nullptr},
        {"power-saving-on", testboard::Variant("power-saving-on"), nullptr},
        {"power-saving mode 2", testboard::Default(), PowerSavingModeTwo},
        {"locked-no-optimised-limit", testboard::Variant("locked-no-optimised-limit"), nullptr},
        {"vr-offset-mode", testboard::Variant("vr-offset-mode"), nullptr},
        {"locked-processor", testboard::Variant("locked-processor"), nullptr},
        {"ten-performance-cores", testboard::Variant("ten-performance-cores"), nullptr},
    };
    for (const BoardCase& b : boards) {
        SCOPED_TRACE(b.what);
        scenario::WithBoard(
            b.profile,
            [&](vboard::Board&) {
                PluginHost host;
                EXPECT_GT(WalkCatalogue(host, b.what), 60u);
            },
            [&](vboard::Board& board) {
                if (b.prepare != nullptr) {
                    b.prepare(board);
                }
            });
    }
}

// Taking back the unlabelled preset the variable holds is no licence for the other unlabelled
// ones: they are refused, after at most a read of the variable, and nothing is written.
TEST(RoundTrip, OnlyTheHeldUnlabelledPresetIsTakenBack) {
    // A host that writes back what an earlier process read sets the item before any get.
    for (const bool getFirst : {true, false}) {
        SCOPED_TRACE(getFirst ? "after a get" : "in a fresh process");
        scenario::WithBoard(
            testboard::Default(),
            [getFirst](vboard::Board& board) {
                PluginHost host;
                if (getFirst) {
                    ASSERT_EQ(host.Get(0x09080000).value, 2u);
                }
                board.ClearLog();
                EXPECT_EQ(host.Set(0x09080000, 2, ITEM_OPERATION_SAVE).status, ITEM_STATUS_OK);
                EXPECT_TRUE(testboard::Sets(board).empty()) << "the variable holds it already";
                // Unlabelled, and beyond the list: refused, nothing written.
                for (const uint32_t other : {4u, 6u}) {
                    EXPECT_EQ(host.Set(0x09080000, other, ITEM_OPERATION_SAVE).status,
                              ITEM_STATUS_FAILED);
                    EXPECT_TRUE(testboard::Sets(board).empty());
                    char line[96];
                    std::snprintf(line, sizeof line,
                                  "C_OC_PRESET_ITEM::SetItem refused value %u for item 09080000",
                                  other);
                    EXPECT_EQ(TraceLines(line).size(), 1u) << line;
                }
                EXPECT_EQ(host.Get(0x09080000).value, 2u);
            },
            [](vboard::Board& board) {
                const Guid ocmr = vboard::ParseGuid("A3A3B874-7636-4182-BA1E-F52C584494E3");
                testboard::SetVariableByte(board, "VARSTORE_OCMR_SETTINGS_NAME", ocmr, 0, 2);
            });
    }
}

}  // namespace
