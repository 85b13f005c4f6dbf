// Eight host threads drive variable items at once: requests must not interleave in the
// mailbox, trace lines must not tear, and every read must answer a value some write stored.
#include <atomic>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "tests/plugin/test_board.h"
#include "tests/support/plugin_host.h"
#include "tests/support/scenario.h"

namespace {

using namespace testboard;

constexpr int kThreads = 8;
constexpr uint32_t kPcieNativePm = 0x0B070063;
constexpr uint32_t kNativeAspm = 0x0B070064;
constexpr int kRounds = 3000;

// Thread t stores 16t + 1 ... 16t + 8, so a read that no write stored (a torn or invented
// value) shows: the board's own byte is 0, and no write has a low nibble of 0 or above 8.
uint32_t ValueOf(int thread, int round) {
    return uint32_t(16 * thread + 1 + (round / 4) % 8);
}
bool SomeWriteStored(uint32_t value) {
    return value == 0 || (value < 16 * kThreads && (value & 15) >= 1 && (value & 15) <= 8);
}

TEST(Stress, ConcurrentGetsAndSetsStayConsistent) {
    scenario::WithBoard(Default(), [](vboard::Board& board) {
        PluginHost host;
        // Two "Setup" fields that publish no range, so every thread's values are offered.
        const uint32_t items[] = {kPcieNativePm, kNativeAspm, kS5Switch};
        std::atomic<int> badReads{0};
        std::atomic<bool> stop{false};

        // The firmware takes the global lock now and then, so some switch sets time out and
        // the framework traces them from several threads at once.
        std::thread firmware([&] {
            while (!stop.load()) {
                if ((board.GlobalLockWord() & 2u) == 0) {
                    board.FirmwareTakeGlobalLock(4000);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < kRounds; ++round) {
                    const uint32_t item = items[round % 3];
                    if (item == kS5Switch) {
                        if (round % 30 == 2) {
                            host.Set(item, uint32_t(round & 1), 0);
                        }
                        continue;
                    }
                    if (round % 4 == 0) {
                        EXPECT_EQ(host.Set(item, ValueOf(t, round), ITEM_OPERATION_SAVE).status,
                                  ITEM_STATUS_OK);
                    } else {
                        const auto read = host.Get(item);
                        if (!SomeWriteStored(read.value)) {
                            ++badReads;
                        }
                        if (read.status != ITEM_STATUS_OK && read.status != ITEM_STATUS_DEFAULT) {
                            ++badReads;
                        }
                    }
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        stop = true;
        firmware.join();
        EXPECT_EQ(badReads.load(), 0);

        // Every request the firmware saw is one whole request of one item. The tuning
        // constructors read the core counts and the efficient base ratio at load, the power
        // constructors the processor description and the overrides, the regulator settings
        // their stored choices, the sensor constructors the temperature limit, the fan speed low
        // limits and the fans' presence.
        const std::string ap = "VARSTORE_OCMR_SETTINGS_AP_DATA_NAME";
        const std::string ocmr = "VARSTORE_OCMR_SETTINGS_NAME";
        const std::set<std::tuple<std::string, uint32_t, uint32_t>> fields = {
            {"Setup", 83, 1},
            {"Setup", 84, 1},
            {"SetupLedData", 3, 1},
            {"SetupLedData", 4, 1},
            {"SetupLedData", 5, 1},
            {ap, 0, 1},
            {ap, 1, 1},
            {ap, 11, 1},
            {ap, 12, 2},
            {ap, 14, 2},
            {ap, 16, 1},
            {ap, 17, 1},
            {ap, 18, 1},
            {ap, 19, 1},
            {ap, 20, 1},
            {ocmr, 1029, 2},
            {ocmr, 1033, 2},
            {ocmr, 1207, 1},
            {ocmr, 1216, 1},
            {ocmr, 1220, 1},
            {"CpuTempMaxLimit", 0, 1},
            {"XeloWispSetupData", 7, 1},
            {"XeloWispSetupData", 35, 1},
            {"XeloWispSetupData", 63, 1},
            {"XeloHwmDeviceStatus", 14, 1},
            {"XeloHwmDeviceStatus", 22, 1},
        };
        size_t sets = 0;
        for (const auto& r : board.MailboxLog()) {
            EXPECT_TRUE(fields.count({r.name, r.offset, r.size})) << r.name << " " << r.offset;
            EXPECT_TRUE(r.known);
            if (r.command == 0x80000007 && r.name == "Setup") {
                ++sets;
                EXPECT_TRUE(SomeWriteStored(r.data) && r.data != 0) << r.data;
            }
        }
        EXPECT_EQ(sets, size_t(kThreads) * 2 * (kRounds / 12))
            << "every save reached the firmware once";
        EXPECT_EQ(board.PeakOverlappingMappings(board.RambAddress(), 0x10000), 1u)
            << "two requests shared the mailbox buffer";

        const std::regex line(
            "item (0B070063|0B070064|13060044) (Get|Set)Item function return invalid status\r\n");
        size_t invalid = 0;
        for (const std::string& text : vboard::DebugStrings()) {
            if (text.rfind("item ", 0) == 0) {
                ++invalid;
                EXPECT_TRUE(std::regex_match(text, line)) << "torn trace line: " << text;
            }
        }
        EXPECT_GT(invalid, 0u) << "the scenario meant to trace from several threads";
    });
}

}  // namespace
