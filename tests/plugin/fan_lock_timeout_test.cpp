// Each fan item that takes the ACPI global lock waits for it as long as its bound and no longer:
// a firmware hold that ends just inside the bound lets the item do its work, a hold that never
// ends makes it give up once the bound has passed on the board clock, having done nothing.
#include <functional>

#include <gtest/gtest.h>

#include "tests/plugin/test_board.h"
#include "tests/support/plugin_host.h"
#include "tests/support/scenario.h"

namespace {

using namespace testboard;
using scenario::WithBoard;
using vboard::Board;

constexpr uint32_t kEnd = 0xFFFFFFFF;

int32_t SetBlock(const PluginHost& host, uint32_t id, std::vector<uint32_t> words,
                 uint32_t dataSize) {
    ItemStatus s = {};
    s.dataSize = dataSize;
    s.data = words.data();
    reinterpret_cast<StatusCallback>(host.At(size_t(host.IndexOf(id))).set)(&s);
    return s.status;
}

struct Case {
    const char* what;
    uint32_t boundMs;
    std::function<int32_t(const PluginHost&)> act;
    // The item did its work (given the status it answered).
    std::function<bool(const Board&, int32_t)> done;
};

bool Ok(const Board&, int32_t status) {
    return status == ITEM_STATUS_OK;
}

TEST(FanLockTimeout, EveryFanItemWaitsItsOwnBound) {
    const Case cases[] = {
        {"SYS fan PWM-DC get", 3000,
         [](const PluginHost& host) { return host.Get(0x04070078).status; }, Ok},
        {"SYS low-speed switch set", 3000,
         [](const PluginHost& host) { return SetBlock(host, 0x040D007D, {0x0001}, 2); },
         [](const Board& board, int32_t status) {
             return status == ITEM_STATUS_OK &&
                    (board.SioRegister(0x0D, 0xE1).value_or(0) & 0x01) != 0;
         }},
        {"chassis fan 1 speed get", 3000,
         [](const PluginHost& host) { return host.Get(0x06040051).status; }, Ok},
        {"SIO Fan Source set", 3000,
         [](const PluginHost& host) {
             return SetBlock(host, 0x04060022, {1, 45, kEnd}, 12);
         },
         [](const Board& board, int32_t status) {
             return status == ITEM_STATUS_OK && board.HwmRegister(0x0C, 0x2F) == 45;
         }},
        {"GPU Temperature set", 3000,
         [](const PluginHost& host) { return host.Set(0x0406002C, 50, 0).status; }, Ok},
        // The multi-source switch answers OK either way; only the selectors tell.
        {"WISP Multi Source Switch set", 1000,
         [](const PluginHost& host) {
             return SetBlock(host, 0x040D002B, {2, 0x06030015, kEnd}, 12);
         },
         [](const Board& board, int32_t) {
             return (board.HwmRegister(0x08, 0x00) & 0x1F) == 0x10;
         }},
    };
    constexpr uint32_t kForever = 0xFFFFFFFF;
    for (const Case& c : cases) {
        for (const bool endsInside : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << c.what
                         << (endsInside ? ", hold ends inside the bound" : ", hold never ends"));
            WithBoard(Default(), [&](Board& board) {
                PluginHost host;
                board.FirmwareTakeGlobalLock(endsInside ? c.boundMs - 100 : kForever);
                const uint64_t before = board.NowUs();
                const int32_t status = c.act(host);
                const uint64_t waitedUs = board.NowUs() - before;
                EXPECT_EQ(c.done(board, status), endsInside);
                if (endsInside) {
                    EXPECT_GE(waitedUs, (c.boundMs - 100) * 1000ull);
                    EXPECT_LT(waitedUs, c.boundMs * 1000ull);
                } else {
                    EXPECT_GE(waitedUs, c.boundMs * 1000ull) << "gave up early";
                    EXPECT_LT(waitedUs, (c.boundMs + 50) * 1000ull) << "waited past its bound";
                }
            });
        }
    }
}

}  // namespace
