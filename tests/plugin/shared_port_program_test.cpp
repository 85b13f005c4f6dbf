// Another monitoring program that holds a shared-port mutex drives those ports meanwhile. An
// item whose every routine waits for the mutex runs between the program's holds (here of a
// program that takes the mutex again whenever the item lets it go) and gets its effect; one
// that goes ahead while the program still drives the ports (a routine without the mutex, or
// here past the bounded wait) collides with its sequences:
// its register writes miss their registers (or its transfers fail) and the board logs the
// collision.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/plugin/test_board.h"
#include "tests/support/plugin_host.h"
#include "tests/support/scenario.h"

namespace {

using namespace testboard;
using scenario::WithBoard;
using vboard::Board;

const std::string kIsaMutex = "Global\\Access_ISABUS.HTP.Method";
const std::string kSmbusMutex = "Global\\Access_SMBUS.HTP.Method";

constexpr uint32_t kWatchdog = 0x11060007;
constexpr uint32_t kSioFanSource = 0x04060022;
constexpr uint32_t kLoadLine = 0x0E080020;
constexpr uint32_t kEnd = 0xFFFFFFFF;

int32_t SetBlock(const PluginHost& host, uint32_t id, std::vector<uint32_t> words) {
    ItemStatus s = {};
    s.dataSize = uint32_t(words.size() * 4);
    s.data = words.data();
    reinterpret_cast<StatusCallback>(host.At(size_t(host.IndexOf(id))).set)(&s);
    return s.status;
}

struct Case {
    const char* what;
    const std::string& mutex;
    std::function<int32_t(const PluginHost&)> act;
    std::function<bool(const Board&)> done;  // the item's effect reached the hardware
};

TEST(SharedPortProgram, ItemsThatWaitForTheMutexDoNotMeetTheProgram) {
    const Case cases[] = {
        {"watchdog count through the Super I/O configuration ports", kIsaMutex,
         [](const PluginHost& host) { return host.Set(kWatchdog, 30, 0).status; },
         [](const Board& board) {
             return board.SioRegister(0x08, 0xF9) == 30 &&
                    (board.SioRegister(0x0D, 0xF0).value_or(0) & 0x08) != 0;
         }},
        {"software temperature through the hardware monitor's banks", kIsaMutex,
         [](const PluginHost& host) {
             return SetBlock(host, kSioFanSource, {1, 45, kEnd});
         },
         [](const Board& board) {
             return board.HwmRegister(0x0C, 0x2F) == 45 &&
                    (board.HwmRegister(0x01, 0x00) & 0x1F) == 0x0B;
         }},
        {"load line through the SMBus host", kSmbusMutex,
         [](const PluginHost& host) { return host.Set(kLoadLine, 3, 0).status; },
         [](const Board& board) {
             return board.SmbusRegister(0x20, 0x0D) == 0x88 &&
                    board.SmbusRegister(0x20, 0x0E) == 0x88;
         }},
    };
    struct Hold {
        uint32_t ms;
        bool polls;     // the program takes the mutex again whenever the item releases it
        bool collides;  // still held when the 100 ms wait runs out
    };
    for (const Case& c : cases) {
        for (const Hold hold : {Hold{50, true, false}, Hold{300, false, true}}) {
            SCOPED_TRACE(testing::Message() << c.what << ", held " << hold.ms << " ms");
            WithBoard(Default(), [&](Board& board) {
                PluginHost host;
                board.SetSmbusRegister(0x20, 0x0D, 0x00);
                board.SetSmbusRegister(0x20, 0x0E, 0x00);
                if (hold.polls) {
                    board.PollSharedMutex(c.mutex, hold.ms);
                } else {
                    board.HoldSharedMutex(c.mutex, hold.ms);
                }
                const uint64_t before = board.NowUs();
                const int32_t status = c.act(host);
                if (!hold.collides) {
                    EXPECT_EQ(status, ITEM_STATUS_OK);
                }
                EXPECT_GE(board.NowUs() - before, std::min(hold.ms, 100u) * 1000ull);
                EXPECT_EQ(c.done(board), !hold.collides);
                EXPECT_EQ(board.SharedMutex(c.mutex)->collisions > 0, hold.collides);
                const auto collisions = board.TakeSharedPortCollisions();
                ASSERT_EQ(collisions.size(), hold.collides ? 1u : 0u);
                if (hold.collides) {
                    EXPECT_NE(collisions[0].find(c.mutex), std::string::npos) << collisions[0];
                    // A colliding fan set may miss the update gate too; its writes then reach
                    // running controllers, as the board logs.
                    board.TakeHalfWrittenFanUpdates();
                }
            });
        }
    }
}

}  // namespace
