// The lighting switches and the regulator settings take the ACPI global lock with a 3000 ms
// bound: a firmware hold that ends just inside it lets the item do its work; a hold that never
// ends makes it give up once the bound has passed on the board clock, having written nothing.
#include <functional>

#include <gtest/gtest.h>

#include "tests/plugin/test_board.h"
#include "tests/support/plugin_host.h"
#include "tests/support/scenario.h"

namespace {

using namespace testboard;
using scenario::WithBoard;
using vboard::Board;

constexpr uint8_t kVrController = 0x20;
constexpr uint8_t kCoreLoadLine1 = 0x0D;
constexpr uint8_t kGraphicsLoadLine = 0x2E;
constexpr uint8_t kLoadLineReset = 0x88;

uint8_t LedByte(const Board& board, size_t offset) {
    const auto bytes =
        board.Variable("SetupLedData", vboard::ParseGuid("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"));
    return bytes && bytes->size() > offset ? (*bytes)[offset] : 0xFF;
}

struct Case {
    const char* what;
    uint32_t id;
    int32_t value;
    // The item did its work.
    std::function<bool(const Board&)> done;
};

TEST(LockedItemBounds, LightingAndRegulatorSettingsWaitThreeSeconds) {
    constexpr uint32_t kBoundMs = 3000;
    // Switched off before any get (companion flag 0), a switch byte encodes as 1.
    const Case cases[] = {
        {"RGB LED S0 Switch set", 0x13060040, 0, [](const Board& b) { return LedByte(b, 4) == 1; }},
        {"RGB LED S5 Switch set", 0x13060044, 0, [](const Board& b) { return LedByte(b, 5) == 1; }},
        {"CPU load line set", 0x0E080020, 4,
         [](const Board& b) {
             return b.SmbusRegister(kVrController, kCoreLoadLine1).value_or(kLoadLineReset) !=
                    kLoadLineReset;
         }},
        {"graphics load line set", 0x0E08002A, 4,
         [](const Board& b) {
             return b.SmbusRegister(kVrController, kGraphicsLoadLine).value_or(kLoadLineReset) !=
                    kLoadLineReset;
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
                ASSERT_FALSE(c.done(board)) << "the default board already shows the effect";
                board.FirmwareTakeGlobalLock(endsInside ? kBoundMs - 100 : kForever);
                const uint64_t before = board.NowUs();
                const auto answer = host.Set(c.id, c.value, 0);
                const uint64_t waitedUs = board.NowUs() - before;
                EXPECT_EQ(c.done(board), endsInside);
                if (endsInside) {
                    EXPECT_EQ(answer.status, ITEM_STATUS_OK);
                    EXPECT_GE(waitedUs, (kBoundMs - 100) * 1000ull);
                    EXPECT_LT(waitedUs, kBoundMs * 1000ull);
                } else {
                    EXPECT_NE(answer.status, ITEM_STATUS_OK);
                    EXPECT_GE(waitedUs, kBoundMs * 1000ull) << "gave up early";
                    EXPECT_LT(waitedUs, (kBoundMs + 50) * 1000ull) << "waited past its bound";
                }
            });
        }
    }
}

}  // namespace
