// CPU tuning items through the loaded plug-in: ratios, ring, graphics, AVX, internal voltages
// over the overclocking mailbox, external regulators over the SMBus and pads; the rows each
// board variant registers; mailbox sequences of two threads.
#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "tests/plugin/test_board.h"
#include "tests/plugin/tuning_fixture.h"
#include "tests/support/plugin_host.h"
#include "tests/support/scenario.h"

namespace {

using namespace testboard;
using namespace tuningtest;
using scenario::WithBoard;
using vboard::Board;

// Saves land in this variable, and the tests read it by raw byte offset: 53 graphics ratio, 55 and
// 73 the performance and efficient ratio modes, 57 the ratio of performance slot 1, and the
// little-endian words at 412 and 422 for the pad rail and the DRAM voltage. A change of that
// layout has to be followed here by hand.
const std::string kOcmr = "VARSTORE_OCMR_SETTINGS_NAME";
const Guid kOcmrGuid = testboard::kOcmrGuid;

// One byte per performance slot, slot k in byte k, holding the ratio itself and not the item's
// index.
constexpr uint32_t kMsrRatioLimits = 0x1AD;
// Two 7-bit ratio fields, at bits 0-6 and bits 8-14; a ring set has to write the same ratio to
// both.
constexpr uint32_t kMsrRing = 0x620;

// The order counts: the catalogue test compares whole vectors, so a row registered in another
// place fails just as a missing one does.
const std::vector<uint32_t> kTuningPublic = {
    0x03010011, kGraphics,  kPerfSelect, kEffSelect,      kDefaultRatio, kPerfRatio,
    kEffRatio,  kRing,      kAvx,        kCoreSvid,       kSaVoltage,    kL2Voltage,
    kCacheSvid, kVrmCore,   kDram,       0x03020034,      kSmallRail,    0x03020036,
    0x03020037, 0x03020038, 0x03020039,  kGraphicsVoltage};

// Keeps the ids whose top byte is 0x03 or 0x09, in the order the host reports them, so that
// comparing the result checks registration order as well as presence.
std::vector<uint32_t> TuningIds(const PluginHost& host) {
    std::vector<uint32_t> ids;
    for (uint32_t id : host.Ids()) {
        if ((id >> 24) == 0x03 || (id >> 24) == 0x09) {
            ids.push_back(id);
        }
    }
    return ids;
}

// Takes the list by value and erases from that copy, so the caller's full list can serve again for
// the next variant; the ids left over keep their order.
std::vector<uint32_t> Without(std::vector<uint32_t> ids, std::initializer_list<uint32_t> gone) {
    std::erase_if(
        ids, [&](uint32_t id) { return std::find(gone.begin(), gone.end(), id) != gone.end(); });
    return ids;
}

TEST(TuningCatalogue, EachVariantRegistersTheRowsItsHardwareSupports) {
    // The complete expected sequence puts one row before the public block and three after it; the
    // variants below are described by what they lack from it.
    std::vector<uint32_t> all = {0x030600A0};
    all.insert(all.end(), kTuningPublic.begin(), kTuningPublic.end());
    all.insert(all.end(), {0x090600A0, kRatioMode, kNimbo});
    struct Case {
        const char* variant;
        std::vector<uint32_t> ids;
    };
    // An entry lists just the rows that disappear. Without efficient cores only the L2 voltage
    // goes; the efficient select and ratio items stay registered.
    const Case cases[] = {
        {"default", all},
        {"no-efficient-cores", Without(all, {kL2Voltage})},
        {"no-igd", Without(all, {kGraphics, kGraphicsVoltage})},
        {"fixed-ratio-limits", Without(all, {kRatioMode})},
        {"fixed-ring", Without(all, {kRing})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        const auto profile = std::string(c.variant) == "default" ? Default() : Variant(c.variant);
        WithBoard(profile, [&](Board&) {
            PluginHost host;
            EXPECT_EQ(TuningIds(host), c.ids);
            // Both per-slot ratio items must be registered in each of these variants, since a
            // missing id would give index -1, which the cast turns into a huge position for
            // Describe.
            for (uint32_t id : {kPerfRatio, kEffRatio}) {
                EXPECT_NE(host.Describe(size_t(host.IndexOf(id))).flags & ITEM_FLAG_HIDDEN, 0u);
            }
        });
    }
}

TEST(TuningCatalogue, ConstructorsSetRangesFromTheProcessor) {
    WithBoard(Default(), [](Board& board) {
        PluginHost host;
        auto d = [&](uint32_t id) { return host.Describe(size_t(host.IndexOf(id))); };
        // Unlock field 7: the mailbox's ratio limit (85) tops the core range; base ratio 34.
        EXPECT_EQ(d(kPerfRatio).minimum, 34u);
        // Both ends are included: index 0 is ratio 34 and index 51 is ratio 85, which makes 52
        // values.
        EXPECT_EQ(d(kPerfRatio).count, 85 - 34 + 1);
        EXPECT_EQ(d(kPerfSelect).count, 8);
        EXPECT_EQ(d(kEffSelect).count, 12);
        // Ring ratios run from 8 to 60, so an index is the ratio minus 8 and the last one is 52.
        EXPECT_EQ(d(kRing).count, 60 - 8 + 1);
        EXPECT_EQ(d(kGraphics).defaultValue, 21) << "the firmware's byte 22, minus 1";
        EXPECT_EQ(d(kGraphics).flags, ITEM_FLAG_BIT27 | ITEM_FLAG_HIDDEN);
        EXPECT_EQ(d(kVrmCore).minimum, 600u);
        EXPECT_EQ(d(kVrmCore).count, 221);
        // Index 40 is the zero offset of this item: MiscVoltage below expects it to be written as
        // code 0x00.
        EXPECT_EQ(d(kDram).defaultValue, 40);
        (void)board;
    });
    WithBoard(Variant("vr-offset-mode"), [](Board&) {
        PluginHost host;
        const auto d = host.Describe(size_t(host.IndexOf(kVrmCore)));
        // The minimum is a negative number in 24-bit two's complement: 0xFFFD85 is -635. Index
        // 127, the default, is the zero offset, so the 255 indices reach equally far down and up,
        // 127 steps each way.
        EXPECT_EQ(d.minimum, 0x00FFFD85u);
        EXPECT_EQ(d.count, 255);
        EXPECT_EQ(d.defaultValue, 127);
    });
    WithBoard(Variant("locked-processor"), [](Board& board) {
        PluginHost host;
        // Unlock field not 7: the range ends at byte 0 of MSR 0x1AD; the ring at MSR 0x620.
        const auto d = host.Describe(size_t(host.IndexOf(kPerfRatio)));
        // The upper limit is read from the board and not written as a constant, so the check
        // follows the variant's own MSR value; the minimum remains 34.
        EXPECT_EQ(d.count, int32_t(board.Msr(kMsrRatioLimits) & 0xFF) - 34 + 1);
        const auto ring = host.Describe(size_t(host.IndexOf(kRing)));
        EXPECT_EQ(ring.count, int32_t(board.Msr(kMsrRing) & 0x7F) - 8 + 1);
    });
}

// Byte k counted from the least significant end, matching the slot layout of the ratio limit MSRs.
uint8_t Byte(uint64_t value, int k) {
    return uint8_t(value >> (8 * k));
}

TEST(CoreRatio, ApplyWayStagesPerSlotAndCommitsToMsrAndMailbox) {
    WithBoard(Default(), [](Board& board) {
        PluginHost host;
        const uint64_t before = board.Msr(kMsrRatioLimits);
        // No slot has been selected yet, and the item reports the ratio in byte 0 as an index
        // above the base ratio 34.
        EXPECT_EQ(host.Get(kPerfRatio).value, uint32_t(Byte(before, 0) - 34));
        EXPECT_EQ(host.Set(kPerfSelect, 2, 0).status, ITEM_STATUS_OK);
        EXPECT_EQ(host.Set(kPerfRatio, 16, kApply).status, ITEM_STATUS_OK);  // 34 + 16 = 50
        EXPECT_EQ(board.Msr(kMsrRatioLimits), before) << "staged only";
        // 255 is not a slot but the commit selector: the next ratio set writes out what was
        // staged, and the 0 passed with it does not become a ratio, as the loop below shows by
        // finding the other seven bytes unchanged.
        EXPECT_EQ(host.Set(kPerfSelect, 255, 0).status, ITEM_STATUS_OK);
        EXPECT_EQ(host.Set(kPerfRatio, 0, kApply).status, ITEM_STATUS_OK);
        const uint64_t after = board.Msr(kMsrRatioLimits);
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(Byte(after, k), k == 2 ? 50 : Byte(before, k)) << k;
        }
        // The mailbox domain has one ratio ceiling for all slots, so the commit must raise it to
        // the highest staged ratio, here 50, besides writing the MSR.
        EXPECT_EQ(board.OcMailboxDomain(0)->vf & 0xFF, 50u) << "MaxOcRatio = largest staged";
        EXPECT_EQ(host.Set(kPerfSelect, 2, 0).status, ITEM_STATUS_OK);
        EXPECT_EQ(host.Get(kPerfRatio).value, 16u);
        // Slot 9 fails although it lies below 255: the select item accepts the indices of existing
        // slots and the commit value, with nothing between them.
        EXPECT_EQ(host.Set(kPerfSelect, 9, 0).status, ITEM_STATUS_FAILED) << "8 cores: 0-7, 255";
        EXPECT_EQ(host.Get(kPerfSelect).value, 2u) << "the refused slot left the selection";
    });
}

TEST(CoreRatio, SaveWayThenApplyCommitWritesTheVariablesNotTheMsr) {
    WithBoard(Default(), [](Board& board) {
        PluginHost host;
        const uint64_t before = board.Msr(kMsrRatioLimits);
        host.Set(kPerfSelect, 1, 0);
        EXPECT_EQ(host.Set(kPerfRatio, 10, kSave).status, ITEM_STATUS_OK);  // ratio 44
        host.Set(kPerfSelect, 255, 0);
        // The commit asks for apply, yet the staged value came in by the save way. The way used
        // while staging decides where the commit writes, so the ratio 34 + 10 = 44 goes to the
        // variable.
        EXPECT_EQ(host.Set(kPerfRatio, 0, kApply).status, ITEM_STATUS_OK);
        EXPECT_EQ(VariableByte(board, kOcmr, kOcmrGuid, 57), 44) << "slot 1 saved";
        EXPECT_EQ(board.Msr(kMsrRatioLimits), before) << "SwPatchFlag turned it into a save";
        // A second round on the same host shows that the save redirection ends with the commit
        // that used it: this ratio, staged by the apply way, reaches the MSR as 34 + 20 = 54.
        host.Set(kPerfSelect, 3, 0);
        host.Set(kPerfRatio, 20, kApply);  // 54
        host.Set(kPerfSelect, 255, 0);
        EXPECT_EQ(host.Set(kPerfRatio, 0, kApply).status, ITEM_STATUS_OK);
        EXPECT_EQ(Byte(board.Msr(kMsrRatioLimits), 3), 54) << "the flag was cleared";
    });
}

TEST(CoreRatio, SaveCommitSetsTheModeEvenWithNothingStaged) {
    WithBoard(
        Default(),
        [](Board& board) {
            PluginHost host;
            host.Set(kEffSelect, 255, 0);
            // Nothing was staged beforehand, so the mode byte at 73 is what this commit is checked
            // for; the efficient side has its own mode byte, apart from the performance one at 55.
            EXPECT_EQ(host.Set(kEffRatio, 0, kSave).status, ITEM_STATUS_OK);
            EXPECT_EQ(VariableByte(board, kOcmr, kOcmrGuid, 73), 2);
            EXPECT_EQ(VariableByte(board, kOcmr, kOcmrGuid, 55), 7) << "performance untouched";
        },
        [](Board& board) {
            // This second callback prepares the board before the test body runs. Both mode bytes
            // start at 7, so that a 2 at offset 73 proves a write and a 7 still at offset 55
            // proves there was none.
            SetVariableByte(board, kOcmr, kOcmrGuid, 73, 7);
            SetVariableByte(board, kOcmr, kOcmrGuid, 55, 7);
        });
}

TEST(CoreRatio, EfficientCommitWritesMsr650WithoutMailbox) {
    WithBoard(Default(), [](Board& board) {
        PluginHost host;
        // The minimum is taken from the descriptor because the MSR holds ratios while the item
        // deals in indices: index 3 must appear as minimum + 3.
        const uint32_t minimum = host.Describe(size_t(host.IndexOf(kEffRatio))).minimum;
        host.Set(kEffSelect, 5, 0);
        // With both bits given, staging follows the apply way; by the save way the commit would
        // have gone to the variable and left the MSR alone.
        host.Set(kEffRatio, 3, kApply | kSave);  // apply wins
        host.Set(kEffSelect, 255, 0);
        // Counted after staging and just before the commit, so a mailbox command sent by the
        // commit itself would show up in the comparison below.
        const size_t commands = board.OcMailboxLog().size();
        EXPECT_EQ(host.Set(kEffRatio, 0, kApply).status, ITEM_STATUS_OK);
        EXPECT_EQ(Byte(board.Msr(0x650), 5), minimum + 3);
        EXPECT_EQ(board.OcMailboxLog().size(), commands);
    });
}

TEST(CoreRatio, TurboDisabledReadsZeroAndDefaultRatioIgnoresWrites) {
    WithBoard(Default(), [](Board& board) {
        PluginHost host;
        host.Set(kPerfSelect, 0, 0);
        // This item's indices start at ratio 8, unlike the performance ratio's, which start at 34;
        // ratio 55 therefore reads as 47.
        EXPECT_EQ(host.Get(kDefaultRatio).value, 55u - 8u) << "slot 0's default ratio 55";
        // Bit 38 of MSR 0x1A0 disables turbo. It is set after the host has loaded, so the zeros
        // below show that the gets look at it at call time and not just in the constructors.
        board.SetMsr(0x1A0, board.Msr(0x1A0) | 1ull << 38);
        EXPECT_EQ(host.Get(kPerfRatio).value, 0u);
        EXPECT_EQ(host.Get(kDefaultRatio).value, 0u);
        const size_t sets = Sets(board).size();
        // The set reports success although it changes nothing, so a caller cannot tell from the
        // status that the value was dropped; the unchanged count of writes is the proof.
        EXPECT_EQ(host.Set(kDefaultRatio, 3, kApply | kSave).status, ITEM_STATUS_OK);
        EXPECT_EQ(Sets(board).size(), sets);
    });
}

TEST(CoreRatio, FailedMailboxInCommitFailsAfterTheMsrWrite) {
    WithBoard(Default(), [](Board& board) {
        PluginHost host;
        host.Set(kPerfSelect, 0, 0);
        host.Set(kPerfRatio, 20, kApply);
        host.Set(kPerfSelect, 255, 0);
        // Makes mailbox command 0x11, the domain write, answer with code 7. That code has to come
        // back unchanged in the trace line checked below.
        board.FailOcMailboxCommand(0x11, 0x07);
        EXPECT_EQ(host.Set(kPerfRatio, 0, kApply).status, ITEM_STATUS_FAILED);
        // The commit writes the MSR first and does not roll it back when the mailbox fails, so a
        // failed status can leave slot 0 at 34 + 20 = 54.
        EXPECT_EQ(Byte(board.Msr(kMsrRatioLimits), 0), 54);
        EXPECT_FALSE(TraceLines("[C_TURBO_RATIO_ITEM::SetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::"
                                "SetInternalVoltage error!!! error code:0x7")
                         .empty());
    });
}

TEST(RingRatio, ReadsAndWritesBothFieldsAndTheRingDomain) {
    WithBoard(Default(), [](Board& board) {
        PluginHost host;
        EXPECT_EQ(host.Get(kRing).value, uint32_t((board.Msr(kMsrRing) & 0x7F) - 8));
        EXPECT_EQ(host.Set(kRing, 30, 0).status, ITEM_STATUS_OK) << "every set writes";
        // Index 30 is ratio 8 + 30 = 38, expected in both fields. The mask 0x7F7F leaves out bits
        // 7 and 15, which belong to neither.
        EXPECT_EQ(board.Msr(kMsrRing) & 0x7F7F, 38u << 8 | 38u);
        EXPECT_EQ(board.OcMailboxDomain(2)->vf & 0xFF, 38u);
        EXPECT_EQ(host.Get(kRing).value, 30u);
        // Command 0x10 reads the domain, so this request breaks down before its mailbox write; the
        // MSR has been written by then and keeps 8 + 31 = 39.
        board.FailOcMailboxCommand(0x10, 0x1F);
        EXPECT_EQ(host.Set(kRing, 31, kApply).status, ITEM_STATUS_FAILED);
        EXPECT_EQ(board.Msr(kMsrRing) & 0x7F, 39u) << "the MSR stays written";
    });
}

TEST(GraphicsRatio, FallsBackToTheFirmwareByteAndSavesOnlyWhenAsked) {
    WithBoard(Default(), [](Board& board) {
        PluginHost host;
        EXPECT_EQ(host.Get(kGraphics).value, 21u) << "MaxOcRatio 0, byte 0xFF: default 22";
        const uint8_t saved = VariableByte(board, kOcmr, kOcmrGuid, 53);
        // The callback is called directly with a status block of the test's own, because the test
        // has to see what the item leaves in the operation field: the apply bit is added to the
        // caller's 0.
        ItemStatus s = {};
        s.value = 21;
        s.operation = 0;
        reinterpret_cast<StatusCallback>(host.At(size_t(host.IndexOf(kGraphics))).set)(&s);
        EXPECT_EQ(s.status, ITEM_STATUS_OK);
        EXPECT_EQ(s.value, 21u);
        EXPECT_EQ(s.operation, kApply) << "the added bit stays";
        // Graphics indices are the ratio minus 1, so index 21 has to arrive as 22 both in mailbox
        // domain 1 and in the byte at physical address 0xFEDC5994.
        EXPECT_EQ(board.OcMailboxDomain(1)->vf & 0xFF, 22u);
        uint8_t byte = 0;
        board.ReadPhys(0xFEDC5994, &byte, 1);
        EXPECT_EQ(byte, 22);
        // The added apply bit must not bring a save with it; the variable changes only at the next
        // set, which asks for one and stores 29 + 1 = 30.
        EXPECT_EQ(VariableByte(board, kOcmr, kOcmrGuid, 53), saved);
        EXPECT_EQ(host.Set(kGraphics, 29, kSave).status, ITEM_STATUS_OK);
        EXPECT_EQ(VariableByte(board, kOcmr, kOcmrGuid, 53), 30);
        EXPECT_EQ(host.Get(kGraphics).value, 29u);
    });
}

TEST(AvxOffset, ReadsAndWritesBitsFiveToNine) {
    WithBoard(Default(), [](Board& board) {
        PluginHost host;
        EXPECT_EQ(host.Set(kAvx, 5, 0).status, ITEM_STATUS_OK);
        EXPECT_EQ((board.OcMailboxAvxOffset() >> 5) & 0x1F, 5u);
        EXPECT_EQ(host.Get(kAvx).value, 5u);
        // 32 needs six bits. Cut to the five-bit field it would become 0, so finding 5 still in
        // place afterwards shows that the value was refused and not truncated.
        EXPECT_EQ(host.Set(kAvx, 32, kApply).status, ITEM_STATUS_FAILED) << "wider than the field";
        EXPECT_EQ((board.OcMailboxAvxOffset() >> 5) & 0x1F, 5u);
        board.FailOcMailboxCommand(0x1A, 0x01);
        const auto answer = host.Get(kAvx);
        EXPECT_EQ(answer.status, ITEM_STATUS_FAILED);
        EXPECT_EQ(answer.value, 0u) << "a failed read reports no value";
    });
}

// Offset field of a vf word in mV as the processor encodes it (11-bit, 1/1024 V).
int32_t OffsetMv(uint32_t vf) {
    // Extends the sign of the 11-bit field at bits 21-31: values from 0x400 up stand for negative
    // units. For example 0x7CD is 1997 - 2048 = -51 units, which is -49.8 mV and rounds to -50.
    int32_t units = int32_t(vf >> 21 & 0x7FF);
    units = units >= 0x400 ? units - 0x800 : units;
    return int32_t(std::lround(units * 1000.0 / 1024.0));
}
// The target is an unsigned 12-bit field at bits 8-19 in the same 1/1024 V units, so 1024 units
// read as 1000 mV.
uint32_t TargetMv(uint32_t vf) {
    return uint32_t(std::lround((vf >> 8 & 0xFFF) * 1000.0 / 1024.0));
}

TEST(InternalVoltage, GetReturnsTheValueListWithIndices) {
    WithBoard(Default(), [](Board& board) {
        PluginHost host;
        // Offset -50 mV (-51 units), no target, mode 1, ratio 56.
        board.SetOcMailboxDomain(
            0, {board.OcMailboxDomain(0)->caps, 56u | 1u << 20 | (uint32_t(-51) & 0x7FF) << 21});
        const Block b = GetBlock(host, kCoreSvid);
        ASSERT_EQ(b.status, ITEM_STATUS_OK);
        EXPECT_EQ(b.dataSize, 88u);
        // An entry takes seven words: key first, then current index and flags, with minimum, step
        // and count in the last three. The offset minimum 0x00FFFC19 is -999 in 24 bits, so -50 mV
        // is index 949. Three entries and the end word make 22 words, the 88 bytes of dataSize.
        const std::vector<uint32_t> expected = {
            0,         949, ITEM_FLAG_BIT27, 0,   0x00FFFC19, 1, 1999,  // offset
            1,         0,   ITEM_FLAG_BIT27, 750, 250,        1, 1671,  // target
            2,         1,   ITEM_FLAG_BIT27, 0,   0,          1, 2,     // mode
            0xFFFFFFFF};
        EXPECT_EQ(std::vector<uint32_t>(b.words.begin(), b.words.begin() + 22), expected);
        // The first word past dataSize must still hold the filler, which shows that the get does
        // not write beyond the size it reports.
        EXPECT_EQ(b.words[22], 0xCCCCCCCCu);

        const Block sa = GetBlock(host, kSaVoltage);
        // The system agent takes no negative offsets: minimum 0 and count 1000 give 0 to 999 mV.
        // Its second entry starts at word 7, so words 11 and 13 are the target's minimum and
        // count, 700 to 1600 mV.
        EXPECT_EQ(sa.words[4], 0u);
        EXPECT_EQ(sa.words[6], 1000u);
        EXPECT_EQ(sa.words[10], 300u);
        EXPECT_EQ(sa.words[11], 700u);
        EXPECT_EQ(sa.words[13], 901u);

        // 16 bytes cannot hold the 88-byte list. The get must refuse before writing anything, not
        // hand out a partial list.
        const Block small = GetBlock(host, kCoreSvid, 16);
        EXPECT_EQ(small.status, ITEM_STATUS_BUFFER_TOO_SMALL);
        EXPECT_TRUE(std::all_of(small.words.begin(), small.words.end(),
                                [](uint32_t w) { return w == 0xCCCCCCCC; }));
    });
}

TEST(InternalVoltage, SetAppliesPairsAndKeepsTheRest) {
    struct Case {
        const char* variant;
        uint32_t id;
        std::vector<uint32_t> pairs;
        int32_t offsetMv;
        uint32_t targetMv;
        uint32_t mode;
    };
    // The domain starts at offset 0, target 1000 mV, mode 1.
    const Case cases[] = {
        {"default", kCoreSvid, {0, 1049, 2, 0, 0xFFFFFFFF}, 50, 1000, 0},
        {"locked-processor", kCoreSvid, {0, 1049, 2, 0, 0xFFFFFFFF}, 50, 0, 0},
        {"default", kCoreSvid, {1, 0, 0xFFFFFFFF}, 0, 0, 1},
        {"default", kCoreSvid, {1, 1, 0xFFFFFFFF}, 0, 251, 1},
        {"default", kSaVoltage, {1, 1, 0xFFFFFFFF}, 0, 701, 1},
        {"default", kCacheSvid, {0, 0, 0xFFFFFFFF}, -999, 1000, 1},
        {"default", kCoreSvid, {0xFFFFFFFF}, 0, 1000, 1},
        {"locked-processor", kCoreSvid, {2, 0, 0xFFFFFFFF}, 0, 0, 0},
    };
    // Mailbox domain behind each item; the test has to prepare and inspect the same domain that
    // the item addresses.
    const std::pair<uint32_t, uint8_t> domains[] = {
        {kCoreSvid, 0}, {kSaVoltage, 4}, {kCacheSvid, 2}};
    // Offset index 1049 is 1049 - 999 = 50 mV, and core target index 1 is 250 + 1 = 251 mV. Target
    // index 0 is special: it clears the target to 0 and does not mean 250 mV. In the
    // locked-processor cases the target ends at 0 although no pair names it.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.variant << " " << std::hex << c.id << " " << c.pairs[0]);
        const auto profile = std::string(c.variant) == "default" ? Default() : Variant(c.variant);
        WithBoard(profile, [&](Board& board) {
            PluginHost host;
            uint8_t domain = 0;
            for (auto [id, d] : domains) {
                domain = id == c.id ? d : domain;
            }
            const uint32_t caps = board.OcMailboxDomain(domain)->caps;
            // Domains whose capability byte lies below 56 start with ratio 0, so the prepared word
            // stays within what the domain allows.
            const uint32_t ratio = (caps & 0xFF) >= 56 ? 56 : 0;   // within the domain's limit
            const uint32_t start = ratio | 1024u << 8 | 1u << 20;  // 1000 mV target, mode 1
            board.SetOcMailboxDomain(domain, {caps, start});
            EXPECT_EQ(SetBlock(host, c.id, c.pairs), ITEM_STATUS_OK);
            const uint32_t vf = board.OcMailboxDomain(domain)->vf;
            EXPECT_EQ(OffsetMv(vf), c.offsetMv);
            EXPECT_EQ(TargetMv(vf), c.targetMv);
            EXPECT_EQ(vf >> 20 & 1, c.mode);
            // The pairs carry offset, target and mode but no ratio. The set therefore has to take
            // the ratio from the domain's present word, or a voltage change would also move the
            // frequency ceiling.
            EXPECT_EQ(vf & 0xFF, ratio) << "MaxOcRatio kept";
            EXPECT_EQ(board.OcMailboxFivr() & 0x8, 0u) << "FlagBit3 cleared";
            EXPECT_EQ(board.OcMailboxFivr() & 0x4, 0x4u) << "FlagBit2 kept";
        });
    }
}

TEST(InternalVoltage, PairWalkStopsAtDataSizeWithoutTerminator) {
    WithBoard(Default(), [](Board& board) {
        PluginHost host;
        // One pair inside dataSize, then a pair beyond it that must not be read.
        EXPECT_EQ(SetBlock(host, kCoreSvid, {0, 999 + 20, 0, 999 - 300}, 8), ITEM_STATUS_OK);
        // The 8 bytes of dataSize hold exactly one pair, index 1019 for 20 mV. Had the walk gone
        // on to the second pair, the offset would be -300.
        EXPECT_EQ(OffsetMv(board.OcMailboxDomain(0)->vf), 20);
    });
}

// One mV is 1.024 units, so both directions have to round to nearest: 999 mV becomes 1023 units
// and reads back as 999.02, while truncation would store 1022 and read 998.
TEST(InternalVoltage, OffsetsRoundTripThroughTheProcessorEncoding) {
    const std::pair<int32_t, int32_t> cases[] = {{-999, -999}, {-1, -1}, {1, 1}, {999, 999}};
    WithBoard(Default(), [&](Board& board) {
        PluginHost host;
        for (auto [set, read] : cases) {
            SCOPED_TRACE(set);
            ASSERT_EQ(SetBlock(host, kCoreSvid, {0, uint32_t(set + 999), 0xFFFFFFFF}),
                      ITEM_STATUS_OK);
            EXPECT_EQ(OffsetMv(board.OcMailboxDomain(0)->vf), read);
            // The offset is checked twice, once decoded from the raw word by this file's own
            // helper and once through the item's get, so matching mistakes in the item's two
            // directions would not cancel out.
            const Block b = GetBlock(host, kCoreSvid);
            EXPECT_EQ(int32_t(b.words[1]) - 999, read);
        }
        // -1000 mV is field 0x400, below the published range: read as index 0, and an empty
        // set writes it back unchanged.
        const uint32_t caps = board.OcMailboxDomain(0)->caps;
        board.SetOcMailboxDomain(0,
                                 {caps, (board.OcMailboxDomain(0)->vf & 0x1FFFFF) | 0x400u << 21});
        EXPECT_EQ(GetBlock(host, kCoreSvid).words[1], 0u);
        EXPECT_EQ(SetBlock(host, kCoreSvid, {0xFFFFFFFF}), ITEM_STATUS_OK);
        // The field must be carried over raw. Rebuilding it from the reported index 0, which
        // stands for -999 mV, would store 0x401 and change the voltage by a set that names no
        // pair.
        EXPECT_EQ(board.OcMailboxDomain(0)->vf >> 21, 0x400u);
    });
}

TEST(OcMailbox, BusyMailboxSendsNothingAndFails) {
    WithBoard(Variant("oc-mailbox-busy"), [](Board& board) {
        PluginHost host;
        EXPECT_TRUE(board.OcMailboxLog().empty());
        const uint64_t before = board.NowUs();
        EXPECT_EQ(GetBlock(host, kCoreSvid).status, ITEM_STATUS_FAILED);
        // NowUs counts microseconds, so 1000 polls of 1 ms come to at least 1,000,000.
        EXPECT_GE(board.NowUs() - before, 1000u * 1000u) << "1000 polls of at least 1 ms";
        EXPECT_EQ(SetBlock(host, kCoreSvid, {0xFFFFFFFF}), ITEM_STATUS_FAILED);
        // The ring item needs mailbox data in its constructor and so is not registered at all,
        // while the core voltage item exists and fails at each request.
        EXPECT_EQ(host.IndexOf(kRing), -1) << "its capabilities could not be read at load";
        EXPECT_TRUE(board.OcMailboxLog().empty());
        // The command log could miss a write that never became a command, so the raw log is
        // searched too, for writes to the mailbox MSR 0x150.
        for (const auto& e : board.Log()) {
            EXPECT_FALSE(e.kind == vboard::OpKind::MsrWrite && e.address == 0x150)
                << "nothing is written to a busy mailbox";
        }
        EXPECT_FALSE(
            TraceLines(
                "C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage error!!! error code:0x80000012")
                .empty());
    });
}

TEST(OcMailbox, InconsistentReadBackFailsTheRequest) {
    WithBoard(Default(), [](Board& board) {
        PluginHost host;
        board.SetOcMailboxUnstable(true);
        EXPECT_EQ(GetBlock(host, kCoreSvid).status, ITEM_STATUS_FAILED);
        EXPECT_FALSE(
            TraceLines(
                "C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage error!!! error code:0x80000002")
                .empty());
        // The same host must work again once the readings agree: the failure belongs to that one
        // request and leaves no lasting error state.
        board.SetOcMailboxUnstable(false);
        EXPECT_EQ(GetBlock(host, kCoreSvid).status, ITEM_STATUS_OK);
    });
}

TEST(OcMailbox, TwoThreadsSequencesDoNotInterleave) {
    WithBoard(Default(), [](Board& board) {
        PluginHost host;
        // Loading the plug-in may already have used the mailbox, so the groups of four are counted
        // from here.
        const size_t start = board.OcMailboxLog().size();
        std::vector<std::thread> threads;
        for (uint32_t id : {kCoreSvid, kCacheSvid}) {
            // The id is captured by value because the loop variable is gone before the thread
            // ends; host may go by reference since both threads are joined before it is destroyed.
            threads.emplace_back([&host, id] {
                for (int i = 0; i < 6; ++i) {
                    EXPECT_EQ(SetBlock(host, id, {0, uint32_t(999 + i), 0xFFFFFFFF}),
                              ITEM_STATUS_OK);
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        const auto log = board.OcMailboxLog();
        // Two threads with six sets of four commands each give 48. The assertion stops the test
        // here on a wrong count, which keeps the loop below from indexing past the log.
        ASSERT_EQ(log.size() - start, 2u * 6u * 4u);
        // Which thread goes first is left open. What must hold is that each group of four is one
        // complete sequence, since a command from the other thread in between could replace the
        // data being changed.
        for (size_t i = start; i < log.size(); i += 4) {
            EXPECT_EQ(log[i].command, 0x14);
            EXPECT_EQ(log[i + 1].command, 0x15);
            EXPECT_EQ(log[i + 2].command, 0x10);
            EXPECT_EQ(log[i + 3].command, 0x11);
            EXPECT_EQ(log[i + 2].param1, log[i + 3].param1) << "read and write of one domain";
        }
    });
}

TEST(VrmVoltage, AbsoluteModeCodesIncludingTheOverflow) {
    struct Case {
        uint32_t index;
        uint8_t value;
        uint8_t offset;  // offset registers, when the code spills over
        bool spill;
    };
    // The code is index + 71 as long as it fits a byte: index 184 gives 255. Beyond that the main
    // register stays at 255 and the rest goes to the offset registers: index 200 gives 271, that
    // is 255 + 16, and index 220 gives 255 + 36.
    const Case cases[] = {{0, 71, 0, false},
                          {100, 171, 0, false},
                          {184, 255, 0, false},
                          {200, 255, 16, true},
                          {220, 255, 36, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        WithBoard(Default(), [&](Board& board) {
            PluginHost host;
            EXPECT_EQ(host.Set(kVrmCore, c.index, kSave).status, ITEM_STATUS_OK);
            EXPECT_NE(board.SmbusRegister(0x20, 0x14), c.value) << "a save alone writes nothing";
            EXPECT_EQ(host.Set(kVrmCore, c.index, kApply).status, ITEM_STATUS_OK);
            EXPECT_EQ(board.SmbusRegister(0x20, 0x14), c.value);
            EXPECT_NE(*board.SmbusRegister(0x20, 0x1D) & 0x10, 0);
            // Bit 0x20 of register 0x1E goes with the use of the offset registers: set when the
            // code spills over, clear when the main register is enough.
            EXPECT_EQ((*board.SmbusRegister(0x20, 0x1E) & 0x20) != 0, c.spill);
            if (c.spill) {
                for (uint8_t reg : {0x07, 0x08, 0x09, 0x0A}) {
                    EXPECT_EQ(board.SmbusRegister(0x20, reg), c.offset) << int(reg);
                }
            }
            // For spilled codes the get has to add both parts back together; the main register
            // alone would report 184 for index 200 and for 220.
            EXPECT_EQ(host.Get(kVrmCore).value, c.index);
        });
    }
}

TEST(VrmVoltage, OffsetModeCodes) {
    // The code is index - 127 as a signed byte: 126 gives -1, or 0xFF, index 0 gives -127, or
    // 0x81, and 254 gives 127, or 0x7F.
    const std::pair<uint32_t, uint8_t> cases[] = {{127, 0x00}, {126, 0xFF}, {0, 0x81}, {254, 0x7F}};
    for (auto [index, code] : cases) {
        SCOPED_TRACE(index);
        WithBoard(Variant("vr-offset-mode"), [&](Board& board) {
            PluginHost host;
            EXPECT_EQ(host.Set(kVrmCore, index, kApply).status, ITEM_STATUS_OK);
            for (uint8_t reg : {0x07, 0x08, 0x09, 0x0A}) {
                EXPECT_EQ(board.SmbusRegister(0x20, reg), code) << int(reg);
            }
            EXPECT_EQ(*board.SmbusRegister(0x20, 0x1D) & 0x10, 0);
            EXPECT_NE(*board.SmbusRegister(0x20, 0x1E) & 0x20, 0);
            EXPECT_EQ(host.Get(kVrmCore).value, index);
            EXPECT_EQ(host.Set(kGraphicsVoltage, index, kApply).status, ITEM_STATUS_OK);
            EXPECT_EQ(board.SmbusRegister(0x20, 0x2B), code);
            EXPECT_EQ(board.SmbusRegister(0x20, 0x2C), code);
            // Index 255 would need +128, which a signed byte cannot hold; it would wrap to 0x80
            // and turn the largest increase into the largest decrease. The register must keep the
            // earlier code.
            EXPECT_EQ(host.Set(kVrmCore, 255, kApply).status, ITEM_STATUS_FAILED)
                << "no offset code for index 255";
            EXPECT_EQ(board.SmbusRegister(0x20, 0x07), code);
        });
    }
}

TEST(MiscVoltage, SignEncodingAndSavedIndexPlusOne) {
    // Here the code is sign and magnitude, not two's complement as in the regulator above: bit 7
    // marks a negative step and the low bits count the steps from index 40. Index 36 is -4, or
    // 0x84, and index 160 is +120, or 0x78.
    const std::pair<uint32_t, uint8_t> cases[] = {{40, 0x00}, {44, 0x04}, {36, 0x84}, {160, 0x78}};
    for (auto [index, code] : cases) {
        SCOPED_TRACE(index);
        WithBoard(Default(), [&](Board& board) {
            PluginHost host;
            EXPECT_EQ(host.Set(kDram, index, kApply | kSave).status, ITEM_STATUS_OK);
            EXPECT_EQ(board.SmbusRegister(0x10, 3), code);
            auto bytes = board.Variable(kOcmr, kOcmrGuid);
            ASSERT_TRUE(bytes.has_value());
            // The saved word is little-endian and holds index + 1, so index 40 is stored as 41 and
            // a stored 0 matches no index.
            EXPECT_EQ((*bytes)[422] | (*bytes)[423] << 8, int(index + 1));
            EXPECT_EQ(host.Get(kDram).value, index);
        });
    }
    WithBoard(Default(), [](Board& board) {
        PluginHost host;
        // A known code is put in the register first, so that a refused set that wrote anyway would
        // be noticed.
        board.SetSmbusRegister(0x10, 3, 0x05);
        EXPECT_EQ(host.Set(kDram, 200, kApply).status, ITEM_STATUS_FAILED) << "160 steps up";
        EXPECT_EQ(board.SmbusRegister(0x10, 3), 0x05);
        board.SetSmbusDevicePresent(0x10, false);
        const auto answer = host.Get(kDram);
        EXPECT_EQ(answer.status, ITEM_STATUS_FAILED);
        EXPECT_EQ(answer.value, 0u) << "a failed read reports no value, not the default";
    });
}

TEST(GpioRail, SwitchesThePadAndReadsItBack) {
    WithBoard(Default(), [](Board& board) {
        PluginHost host;
        EXPECT_EQ(host.Get(kSmallRail).value, 0u);
        EXPECT_EQ(host.Set(kSmallRail, 1, kApply | kSave).status, ITEM_STATUS_OK);
        // The mask picks bits 8 and 9, the pad's buffer disables, and bit 0, its output level.
        // 0x201 has the output buffer off and the input on, so the rail is switched by releasing
        // the pad and not by driving it high.
        EXPECT_EQ(*board.PadConfig(0x08000014) & 0x301, 0x201u) << "input with level 1";
        EXPECT_EQ(host.Get(kSmallRail).value, 1u);
        auto bytes = board.Variable(kOcmr, kOcmrGuid);
        // Saved as index + 1, like the DRAM voltage, so rail index 1 is stored as 2.
        EXPECT_EQ((*bytes)[412] | (*bytes)[413] << 8, 2);
        EXPECT_EQ(host.Set(kSmallRail, 0, kApply).status, ITEM_STATUS_OK);
        EXPECT_EQ(*board.PadConfig(0x08000014) & 0x300, 0x100u) << "output";
        EXPECT_EQ(host.Get(kSmallRail).value, 0u);
    });
}

TEST(Presets, RatioModeAlwaysTwoAndPresetNeverDefault) {
    WithBoard(
        Default(),
        [](Board& board) {
            PluginHost host;
            // The prepared mode byte at offset 55 is 3, yet the get answers 2: it does not report
            // what is stored, even though a set does write that byte.
            EXPECT_EQ(host.Get(kRatioMode).value, 2u);
            EXPECT_EQ(host.Get(kRatioMode).status, ITEM_STATUS_OK);
            const size_t sets = Sets(board).size();
            // 255 is accepted as a request to change nothing: status OK, but no write even with
            // the save bit given.
            EXPECT_EQ(host.Set(kRatioMode, 255, kSave).status, ITEM_STATUS_OK);
            EXPECT_EQ(Sets(board).size(), sets);
            EXPECT_EQ(host.Set(kRatioMode, 1, kSave).status, ITEM_STATUS_OK);
            EXPECT_EQ(VariableByte(board, kOcmr, kOcmrGuid, 55), 1);
            const auto preset = host.Get(kNimbo);
            EXPECT_EQ(preset.value, 0u);
            EXPECT_EQ(preset.status, ITEM_STATUS_OK);
        },
        [](Board& board) {
            // Runs before the test body. The 3 differs from both the 2 that the get reports and
            // the 1 saved later, so neither result can come from a leftover value.
            SetVariableByte(board, kOcmr, kOcmrGuid, 55, 3);
            SetVariableByte(board, kOcmr, kOcmrGuid, 0, 0);
        });
}

}  // namespace
