// A get of an internal-voltage value list copies the 88-byte list into a host block of exactly
// that size and refuses any smaller block without touching it; nothing lands past the block.
#include <gtest/gtest.h>

#include "tests/plugin/tuning_fixture.h"
#include "tests/support/scenario.h"

namespace {

using namespace tuningtest;
using scenario::WithBoard;
using testboard::Default;

constexpr uint32_t kListBytes = 88;  // three seven-word entries and the end mark
constexpr uint32_t kFill = 0xCCCCCCCC;

TEST(VoltageBlockSize, ExactlyTheListFitsOneByteLessDoesNot) {
    struct Case {
        uint32_t dataSize;
        int32_t status;
    };
    const Case cases[] = {{kListBytes, ITEM_STATUS_OK},
                          {kListBytes - 1, ITEM_STATUS_BUFFER_TOO_SMALL},
                          {kListBytes - 4, ITEM_STATUS_BUFFER_TOO_SMALL}};
    WithBoard(Default(), [&](vboard::Board&) {
        PluginHost host;
        for (const uint32_t id : {kCoreSvid, kSaVoltage, kL2Voltage, kCacheSvid}) {
            ASSERT_GE(host.IndexOf(id), 0) << std::hex << id;
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message()
                             << std::hex << id << std::dec << ", dataSize " << c.dataSize);
                // The host's block, then bytes that belong to something else.
                std::vector<uint32_t> memory(kListBytes / 4 + 4, kFill);
                ItemStatus s = {};
                s.dataSize = c.dataSize;
                s.data = memory.data();
                reinterpret_cast<StatusCallback>(host.At(size_t(host.IndexOf(id))).get)(&s);
                EXPECT_EQ(s.status, c.status);
                const bool copied = c.status == ITEM_STATUS_OK;
                EXPECT_EQ(s.dataSize, copied ? kListBytes : c.dataSize);
                for (size_t i = copied ? kListBytes / 4 : 0; i < memory.size(); ++i) {
                    ASSERT_EQ(memory[i], kFill) << "word " << i << " written";
                }
                if (copied) {
                    EXPECT_EQ(memory[kListBytes / 4 - 1], kEnd) << "the block's last word";
                }
            }
        }
    });
}

}  // namespace
