// Whatever state the processor or a regulator reports, a tuning get answers an index inside
// the range the item publishes: value blocks stay parseable (no value word equals the end
// mark), and a state outside the range is reported as the nearest index with a trace of the
// real value.
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "tests/plugin/tuning_fixture.h"
#include "tests/support/scenario.h"

namespace {

using namespace tuningtest;
using scenario::WithBoard;
using vboard::Board;

struct Domain {
    uint32_t id;
    uint8_t domain;
    int32_t offsetBias;  // index = offset mV + bias
    int32_t targetBase;  // index = target mV - base (0 at or below it)
};
const Domain kDomains[] = {
    {kCoreSvid, 0, 999, 250},
    {kSaVoltage, 4, 0, 700},
    {kL2Voltage, 5, 999, 700},
    {kCacheSvid, 2, 999, 250},
};

// Millivolts of the processor's fields, rounded as the client rounds them.
int32_t OffsetMv(uint32_t field) {
    const int32_t units = field >= 0x400 ? int32_t(field) - 0x800 : int32_t(field);
    const int32_t mv = (std::abs(units) * 1000 + 512) / 1024;
    return units < 0 ? -mv : mv;
}
int32_t TargetMv(uint32_t field) {
    return field == 0 ? 0 : int32_t((field * 1000 + 512) / 1024);
}

int32_t Nearest(int32_t index, int32_t count) {
    return index < 0 ? 0 : index >= count ? count - 1 : index;
}

// A list of three seven-word entries and the end mark: every value word lies inside its
// entry's count, and is what the field decodes to, moved to the nearest end when outside.
void ExpectParseable(const Block& b, int32_t offsetIndex, int32_t targetIndex, uint32_t mode) {
    ASSERT_EQ(b.status, ITEM_STATUS_OK);
    ASSERT_EQ(b.dataSize, 88u);
    EXPECT_EQ(b.words[21], kEnd);
    const int32_t expected[3] = {offsetIndex, targetIndex, int32_t(mode)};
    for (uint32_t e = 0; e < 3; ++e) {
        const uint32_t value = b.words[e * 7 + 1];
        const int32_t count = int32_t(b.words[e * 7 + 6]);
        ASSERT_EQ(b.words[e * 7], e) << "key";
        ASSERT_NE(value, kEnd);
        ASSERT_EQ(int32_t(value), Nearest(expected[e], count)) << "entry " << e;
    }
}

TEST(TuningBlocks, EveryOffsetAndTargetFieldGivesAParseableList) {
    WithBoard(testboard::Default(), [](Board& board) {
        PluginHost host;
        for (const Domain& d : kDomains) {
            SCOPED_TRACE(testing::Message() << "domain " << int(d.domain));
            const uint32_t caps = board.OcMailboxDomain(d.domain)->caps;
            for (uint32_t field = 0; field <= 0x7FF; ++field) {
                SCOPED_TRACE(field);
                board.SetOcMailboxDomain(d.domain, {caps, field << 21 | 1u << 20});
                ExpectParseable(GetBlock(host, d.id), OffsetMv(field) + d.offsetBias, 0, 1);
            }
            for (uint32_t field = 0; field <= 0xFFF; ++field) {
                SCOPED_TRACE(field);
                board.SetOcMailboxDomain(d.domain, {caps, field << 8});
                const int32_t mv = TargetMv(field);
                ExpectParseable(GetBlock(host, d.id), d.offsetBias,
                                mv <= d.targetBase ? 0 : mv - d.targetBase, 0);
            }
        }
    });
}

TEST(TuningBlocks, AStateOutsideTheRangeIsTracedWithItsRealValue) {
    const struct {
        uint32_t id;
        uint8_t domain;
        uint32_t vf;
        uint32_t word;  // the value word of the entry
        uint32_t index;
        int32_t real;  // mV
    } cases[] = {
        {kCoreSvid, 0, 0x400u << 21, 1, 0, -1000},   // decoded today as index -1, the end mark
        {kSaVoltage, 4, 0x7CDu << 21, 1, 0, -50},    // a negative system-agent offset
        {kCoreSvid, 0, 0xFFFu << 8, 8, 1670, 3999},  // a target above 1920 mV
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.real);
        WithBoard(testboard::Default(), [&](Board& board) {
            PluginHost host;
            board.SetOcMailboxDomain(c.domain, {board.OcMailboxDomain(c.domain)->caps, c.vf});
            const Block b = GetBlock(host, c.id);
            ASSERT_EQ(b.status, ITEM_STATUS_OK);
            EXPECT_EQ(b.words[c.word], c.index);
            char line[96];
            std::snprintf(line, sizeof line,
                          "C_GROUP3_CPU_INTERNAL_VOLTAGE::GetItem item %08X reads %d, outside",
                          c.id, c.real);
            EXPECT_EQ(TraceLines(line).size(), 1u) << line;
        });
    }
}

// Single-value items: every value of the hardware field reads as an index inside the range.
TEST(TuningBlocks, EveryFieldValueOfTheScalarItemsReadsInsideTheRange) {
    struct Sweep {
        const char* what;
        uint32_t id;
        uint32_t last;  // field values 0 … last
        std::function<void(Board&, uint32_t)> set;
    };
    const Sweep sweeps[] = {
        {"ring, MSR 0x620 bits 0-6", kRing, 0x7F,
         [](Board& b, uint32_t v) { b.SetMsr(0x620, v | v << 8); }},
        {"VRM core, absolute code", kVrmCore, 0xFF,
         [](Board& b, uint32_t v) { b.SetSmbusRegister(0x20, 0x14, uint8_t(v)); }},
        {"DRAM, register 3", kDram, 0xFF,
         [](Board& b, uint32_t v) { b.SetSmbusRegister(0x10, 3, uint8_t(v)); }},
        {"graphics, byte 0xFEDC5994", kGraphics, 0xFE,
         [](Board& b, uint32_t v) {
             const uint8_t byte = uint8_t(v);
             b.WritePhys(0xFEDC5994, &byte, 1);
         }},
        {"performance ratio, MSR 0x1AD byte 0", kPerfRatio, 0xFF,
         [](Board& b, uint32_t v) { b.SetMsr(0x1AD, (b.Msr(0x1AD) & ~0xFFull) | v); }},
    };
    for (const Sweep& s : sweeps) {
        SCOPED_TRACE(s.what);
        WithBoard(testboard::Default(), [&](Board& board) {
            PluginHost host;
            host.Set(kPerfSelect, 0, 0);
            const int32_t count = host.Describe(size_t(host.IndexOf(s.id))).count;
            for (uint32_t v = 0; v <= s.last; ++v) {
                s.set(board, v);
                const auto answer = host.Get(s.id);
                ASSERT_EQ(answer.status, ITEM_STATUS_OK) << v;
                ASSERT_LT(int32_t(answer.value), count) << v;
                ASSERT_GE(int32_t(answer.value), 0) << v;
            }
        });
    }
    // The AVX word is the processor's own: each value comes from a board profile.
    for (uint32_t offset = 0; offset <= 0x1F; ++offset) {
        auto profile = testboard::Default();
        char word[16];
        std::snprintf(word, sizeof word, "0x%08X", offset << 5);
        profile["ocMailbox"]["avxOffset"] = word;
        WithBoard(profile, [&](Board&) {
            PluginHost host;
            const auto answer = host.Get(kAvx);
            ASSERT_EQ(answer.status, ITEM_STATUS_OK);
            EXPECT_EQ(answer.value, offset < 31 ? offset : 30u) << offset;
        });
    }
}

}  // namespace
