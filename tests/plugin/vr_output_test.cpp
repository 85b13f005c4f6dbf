// The voltage each external regulator rail outputs after sets through the loaded plug-in, as
// the board's regulator models compute it from their registers.
#include <gtest/gtest.h>

#include "sim/vboard/vr_controller.h"
#include "tests/plugin/test_board.h"
#include "tests/support/plugin_host.h"
#include "tests/support/scenario.h"

namespace {

using namespace testboard;
using scenario::WithBoard;
using vboard::Board;
using vboard::VrRail;

constexpr uint32_t kVrmCore = 0x03020027;
constexpr uint32_t kVrmGraphics = 0x03020061;
constexpr uint32_t kDram = 0x0302001B;
constexpr uint32_t kCpuInput = 0x03020034;
constexpr uint32_t kPllTermination = 0x03020036;

// Lets the regulator model fetch each register it needs from the simulated bus device and returns
// one voltage per power state: four for the core rail, two for graphics.
std::vector<int32_t> RailOutput(const Board& board, VrRail rail) {
    return vboard::VrRailOutputMv(
        rail, [&](uint8_t reg) { return board.SmbusRegister(vboard::kVrControllerAddress, reg); });
}

// On the default board an index means 600 mV plus 5 mV per step, so 100 gives 1100. Code 255 is
// reached at index 184 (1520 mV); index 200 needs 16 more steps, 80 mV, from the offset registers.
// In offset mode index 127 is the centre and adds nothing: core index 0 is 1200 - 127 * 5 = 565 mV
// and 254 is 1835 mV. Graphics follows the same steps around 1100 mV, so index 0 gives 465.
TEST(RegulatorOutput, VoltageAfterSetsMatchesTheIndex) {
    struct Case {
        const char* profile;
        // The sets share one host and board, so a later one meets the registers that the earlier
        // one left. Only the last index decides the expected voltage.
        std::vector<std::pair<uint32_t, uint32_t>> sets;  // item, index, applied in order
        VrRail rail;
        int32_t millivolts;  // in every power state of the rail
    };
    const Case cases[] = {
        {"default", {{kVrmCore, 0}}, VrRail::Core, 600},
        {"default", {{kVrmCore, 100}}, VrRail::Core, 1100},
        {"default", {{kVrmCore, 184}}, VrRail::Core, 1520},
        {"default", {{kVrmCore, 200}}, VrRail::Core, 1600},  // code 255 plus 16 offset steps
        {"default", {{kVrmCore, 220}}, VrRail::Core, 1700},
        // Leaving the spill: the offsets stay in their registers and must no longer be added.
        {"default", {{kVrmCore, 200}, {kVrmCore, 100}}, VrRail::Core, 1100},
        {"default", {{kVrmGraphics, 100}}, VrRail::Graphics, 1100},
        {"default", {{kVrmGraphics, 210}, {kVrmGraphics, 50}}, VrRail::Graphics, 850},
        {"vr-offset-mode", {{kVrmCore, 127}}, VrRail::Core, 1200},
        {"vr-offset-mode", {{kVrmCore, 0}}, VrRail::Core, 565},
        {"vr-offset-mode", {{kVrmCore, 126}}, VrRail::Core, 1195},
        {"vr-offset-mode", {{kVrmCore, 254}}, VrRail::Core, 1835},
        {"vr-offset-mode", {{kVrmCore, 0}, {kVrmCore, 130}}, VrRail::Core, 1215},
        {"vr-offset-mode", {{kVrmGraphics, 0}}, VrRail::Graphics, 465},
        {"vr-offset-mode", {{kVrmGraphics, 200}}, VrRail::Graphics, 1465},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.profile << ", last index " << c.sets.back().second);
        // The std::string makes this a comparison of text; two const char pointers would be
        // compared by address.
        WithBoard(std::string(c.profile) == "default" ? Default() : Variant(c.profile),
                  [&](Board& board) {
                      PluginHost host;
                      for (auto [id, index] : c.sets) {
                          ASSERT_EQ(host.Set(id, index, ITEM_OPERATION_APPLY).status,
                                    ITEM_STATUS_OK);
                      }
                      const auto mv = RailOutput(board, c.rail);
                      const size_t states = c.rail == VrRail::Core ? 4 : 2;
                      // Every power state must give the same voltage, so a set that misses the
                      // register of one state fails even if the others are right.
                      EXPECT_EQ(mv, std::vector<int32_t>(states, c.millivolts));
                  });
    }
}

TEST(RegulatorOutput, AbsoluteSetOverAFirmwareOffsetDropsTheOffset) {
    // The firmware left the offset-add bit set with a -50 mV offset in every copy.
    WithBoard(Default(), [](Board& board) {
        // Set up before the plug-in loads, as firmware would have left it.
        board.SetSmbusRegister(vboard::kVrControllerAddress, vboard::kVrCoreMode2,
                               vboard::kVrMode2OffsetEnable);
        for (uint8_t reg : {vboard::kVrCoreOffset1, vboard::kVrCoreOffset2, vboard::kVrCoreOffset3,
                            vboard::kVrCoreOffset4}) {
            // The offset is a signed byte in 5 mV steps: -10 is stored as 0xF6 and lowers the
            // output by 50 mV.
            board.SetSmbusRegister(vboard::kVrControllerAddress, reg, uint8_t(-10));
        }
        // Checks the starting point: 1200 mV less the 50 mV offset. Without it, the final check
        // could pass on a board where the offset had no effect.
        ASSERT_EQ(RailOutput(board, VrRail::Core), std::vector<int32_t>(4, 1150));
        PluginHost host;
        // Index 120 is 600 + 120 * 5 = 1200 mV. If the old offset were still added, the rail would
        // stay at 1150.
        ASSERT_EQ(host.Set(kVrmCore, 120, ITEM_OPERATION_APPLY).status, ITEM_STATUS_OK);
        EXPECT_EQ(RailOutput(board, VrRail::Core), std::vector<int32_t>(4, 1200));
    });
}

// Each rail has its own base and step. DRAM starts at 1000 mV with 5 mV steps, so index 44 gives
// 1220. CPU input starts at 1500 mV and PLL termination at 800 mV, both with 10 mV steps: 35 gives
// 1850 and 20 gives 1000.
TEST(RegulatorOutput, FurtherRailsFollowTheirSteps) {
    struct Case {
        uint32_t item;
        uint8_t reg;
        uint32_t index;
        int32_t millivolts;
    };
    const Case cases[] = {
        {kDram, vboard::kMiscDram, 40, 1200},
        {kDram, vboard::kMiscDram, 44, 1220},
        {kDram, vboard::kMiscDram, 36, 1180},
        {kDram, vboard::kMiscDram, 160, 1800},
        {kCpuInput, vboard::kMiscCpuInput, 35, 1850},
        {kCpuInput, vboard::kMiscCpuInput, 0, 1500},
        {kPllTermination, vboard::kMiscPllTermination, 20, 1000},
        {kPllTermination, vboard::kMiscPllTermination, 100, 1800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.item << std::dec << " " << c.index);
        WithBoard(Default(), [&](Board& board) {
            PluginHost host;
            ASSERT_EQ(host.Set(c.item, c.index, ITEM_OPERATION_APPLY).status, ITEM_STATUS_OK);
            // Read back from the simulated device, so the expected voltage also depends on the
            // item having written the register named in its case.
            const auto value = board.SmbusRegister(vboard::kMiscRailAddress, c.reg);
            ASSERT_TRUE(value.has_value());
            EXPECT_EQ(vboard::MiscRailOutputMv(c.reg, *value), c.millivolts);
        });
    }
}

TEST(RegulatorOutput, GraphicsLoadLineOfferedOnlyWhenBothHostBridgeRegistersEnableGraphics) {
    constexpr uint32_t kGraphicsLoadLine = 0x0E08002A;
    const std::pair<const char*, bool> cases[] = {
        {"default", true}, {"igd-0x50-only", false}, {"igd-0x54-only", false}};
    for (auto [variant, offered] : cases) {
        SCOPED_TRACE(variant);
        WithBoard(std::string(variant) == "default" ? Default() : Variant(variant), [&](Board&) {
            PluginHost host;
            // A negative index means that the plug-in does not list the item. Either host bridge
            // register alone is not enough for the load line, while the graphics voltage item
            // stays listed in all three cases.
            EXPECT_EQ(host.IndexOf(kGraphicsLoadLine) >= 0, offered);
            EXPECT_GE(host.IndexOf(kVrmGraphics), 0) << "device 0:2.0 answers 0x8086 in all";
        });
    }
}

}  // namespace
