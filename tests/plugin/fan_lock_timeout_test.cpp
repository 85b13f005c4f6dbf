// Each item that takes the ACPI global lock (fans, lighting switches, regulator settings) waits
// for it as long as its bound and no longer: a firmware hold that ends just inside the bound lets
// the item do its work, a hold that never ends makes it give up once the bound has passed on the
// board clock, having done nothing.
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
    // done() sees the effect on the board, so it is absent beforehand, and giving up is
    // answered with a status other than OK.
    bool effectOnTheBoard = false;
};

constexpr uint32_t kForever = 0xFFFFFFFF;

void ExpectEachWaitsItsBound(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        for (const bool endsInside : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << c.what
                         << (endsInside ? ", hold ends inside the bound" : ", hold never ends"));
            WithBoard(Default(), [&](Board& board) {
                PluginHost host;
                if (c.effectOnTheBoard) {
                    ASSERT_FALSE(c.done(board, ITEM_STATUS_OK))
                        << "the default board already shows the effect";
                }
                board.FirmwareTakeGlobalLock(endsInside ? c.boundMs - 100 : kForever);
                const uint64_t before = board.NowUs();
                const int32_t status = c.act(host);
                const uint64_t waitedUs = board.NowUs() - before;
                EXPECT_EQ(c.done(board, status), endsInside);
                if (endsInside) {
                    EXPECT_GE(waitedUs, (c.boundMs - 100) * 1000ull);
                    EXPECT_LT(waitedUs, c.boundMs * 1000ull);
                } else {
                    if (c.effectOnTheBoard) {
                        EXPECT_NE(status, ITEM_STATUS_OK);
                    }
                    EXPECT_GE(waitedUs, c.boundMs * 1000ull) << "gave up early";
                    EXPECT_LT(waitedUs, (c.boundMs + 50) * 1000ull) << "waited past its bound";
                }
            });
        }
    }
}

bool Ok(const Board&, int32_t status) {
    return status == ITEM_STATUS_OK;
}

TEST(FanLockTimeout, EveryFanItemWaitsItsOwnBound) {
    ExpectEachWaitsItsBound({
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
    });
}

uint8_t LedByte(const Board& board, size_t offset) {
    const auto bytes =
        board.Variable("SetupLedData", vboard::ParseGuid("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"));
    return bytes && bytes->size() > offset ? (*bytes)[offset] : 0xFF;
}

constexpr uint8_t kVrController = 0x20;
constexpr uint8_t kCoreLoadLine1 = 0x0D;
constexpr uint8_t kGraphicsLoadLine = 0x2E;
constexpr uint8_t kLoadLineReset = 0x88;

TEST(FanLockTimeout, LightingAndRegulatorSettingsWaitThreeSeconds) {
    const auto set = [](uint32_t id, uint32_t value) {
        return [=](const PluginHost& host) { return host.Set(id, value, 0).status; };
    };
    const auto loadLineMoved = [](uint8_t reg) {
        return [=](const Board& b, int32_t status) {
            return status == ITEM_STATUS_OK &&
                   b.SmbusRegister(kVrController, reg).value_or(kLoadLineReset) != kLoadLineReset;
        };
    };
    // Switched off before any get (companion flag 0), a switch byte encodes as 1.
    ExpectEachWaitsItsBound({
        {"RGB LED S0 Switch set", 3000, set(0x13060040, 0),
         [](const Board& b, int32_t status) {
             return status == ITEM_STATUS_OK && LedByte(b, 4) == 1;
         },
         true},
        {"RGB LED S5 Switch set", 3000, set(0x13060044, 0),
         [](const Board& b, int32_t status) {
             return status == ITEM_STATUS_OK && LedByte(b, 5) == 1;
         },
         true},
        {"CPU load line set", 3000, set(0x0E080020, 4), loadLineMoved(kCoreLoadLine1), true},
        {"graphics load line set", 3000, set(0x0E08002A, 4), loadLineMoved(kGraphicsLoadLine),
         true},
    });
}

}  // namespace
