// Orders of steps the fan hardware punishes, end to end through the plug-in: the controllers'
// update gate closed before their selectors change and opened again after, and a chassis
// header's select pin switched before its drive pin. The board's fan model shows what each
// fan then follows and what reaches it; the sensor items read the same fans.
#include <array>

#include <gtest/gtest.h>

#include "tests/plugin/test_board.h"
#include "tests/support/plugin_host.h"
#include "tests/support/scenario.h"

namespace {

using namespace testboard;
using scenario::WithBoard;

constexpr uint32_t kSioFanSource = 0x04060022;
constexpr uint32_t kMultiSource = 0x040D002B;
constexpr uint32_t kSysLowSpeed = 0x040D007D;
constexpr uint32_t kAux1LowSpeed = 0x040D006D;
constexpr uint32_t kCpuTemp = 0x06030012;
constexpr uint32_t kPackageTemp = 0x06030015;
constexpr uint32_t kBoardTemp = 0x06030020;
constexpr uint32_t kGpuTemp = 0x0406002C;
constexpr uint32_t kEnd = 0xFFFFFFFF;

int32_t SetBlock(const PluginHost& host, uint32_t id, std::vector<uint32_t> words,
                 uint32_t dataSize = 0) {
    ItemStatus s = {};
    s.dataSize = dataSize != 0 ? dataSize : uint32_t(words.size() * 4);
    s.data = words.data();
    reinterpret_cast<StatusCallback>(host.At(size_t(host.IndexOf(id))).set)(&s);
    return s.status;
}

// The fan speed sensor item of each fan the model names.
uint32_t SensorOf(const std::string& fan) {
    if (fan == "cpu") {
        return 0x06040013;
    }
    return fan == "chassis1" ? 0x06040051 : 0x06040059;
}

vboard::FanState FanOf(const vboard::Board& board, const std::string& name) {
    const auto fan = board.Fan(name);
    EXPECT_TRUE(fan.has_value()) << name;
    return fan.value_or(vboard::FanState{});
}

// Every case starts its controller on a configuration the set changes in its first writes,
// so a write made before the gate closes acts on the running controller and is logged, and
// a gate left closed leaves the fan on the old configuration.
TEST(FanUpdateOrder, SourceSetsReachTheControllersWhole) {
    struct Case {
        const char* what;
        uint32_t id;
        std::vector<uint32_t> block;
        std::string fan;
        uint8_t bank;
        std::array<uint8_t, 4> before;  // registers 0x00, 0x1D, 0x1E, 0x1F
        std::array<uint8_t, 3> selectors;
        bool multi;
        int32_t sourceC;  // 0: a measured temperature that moves with the load
    };
    const Case cases[] = {
        {"software temperature, multi-source was on",
         kSioFanSource,
         {1, 45, kEnd},
         "chassis1",
         0x01,
         {0x01, 0x1C, 0x10, 0x01},
         {0x0B, 0x1C, 0x10},
         false,
         45},
        {"software temperature on the AUX1 header",
         kSioFanSource,
         {2, 61, kEnd},
         "chassis2",
         0x08,
         {0x10, 0x1C, 0x01, 0x01},
         {0x0B, 0x1C, 0x01},
         false,
         61},
        {"two sources",
         kMultiSource,
         {0, kCpuTemp, kBoardTemp, kEnd},
         "cpu",
         0x02,
         {0x10, 0x10, 0x10, 0x00},
         {0x1C, 0x01, 0x1F},
         true,
         0},
        {"one source, multi-source was on",
         kMultiSource,
         {2, kPackageTemp, kEnd},
         "chassis2",
         0x08,
         {0x01, 0x1C, 0x1C, 0x01},
         {0x10, 0x1C, 0x1C},
         false,
         0},
        {"three sources, the GPU's the hottest",
         kMultiSource,
         {1, kGpuTemp, kPackageTemp, kCpuTemp, kEnd},
         "chassis1",
         0x01,
         {0x01, 0x01, 0x01, 0x01},
         {0x0B, 0x10, 0x1C},
         true,
         70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WithBoard(Default(), [&](vboard::Board& board) {
            PluginHost host;
            board.SetHwmRegister(0x0C, 0x2F, 70);  // chassis fan 1's software temperature
            const uint8_t regs[] = {0x00, 0x1D, 0x1E, 0x1F};
            for (size_t i = 0; i < 4; ++i) {
                board.SetHwmRegister(c.bank, regs[i], c.before[i]);
            }
            ASSERT_EQ(SetBlock(host, c.id, c.block), ITEM_STATUS_OK);
            EXPECT_EQ(board.TakeHalfWrittenFanUpdates(), std::vector<std::string>{})
                << "every write reached held controllers";
            EXPECT_FALSE(board.FanControllersHeld()) << "the gate runs them again";
            const auto fan = FanOf(board, c.fan);
            EXPECT_EQ(fan.selectors[0], c.selectors[0]);
            EXPECT_EQ(fan.multiSource, c.multi);
            if (c.multi) {
                EXPECT_EQ(fan.selectors[1], c.selectors[1]);
                EXPECT_EQ(fan.selectors[2], c.selectors[2]);
            }
            if (c.sourceC != 0) {
                EXPECT_EQ(fan.sourceC, c.sourceC);
                // The sensor item reads the fan running on that temperature.
                EXPECT_EQ(host.Get(SensorOf(c.fan)).value, fan.rpm);
            }
        });
    }
}

// The low-speed switch through the plug-in, from each mode to the other on both chassis
// headers: the select pin first and the drive pin after leave the header clean; the other
// order trips its current limit and stops the fan.
TEST(FanUpdateOrder, LowSpeedSwitchDrivesTheHeader) {
    struct Case {
        const char* what;
        uint32_t id;
        uint8_t onOff, mode;
        std::vector<std::array<uint8_t, 3>> before;  // Super I/O side-door writes, in order
        std::string fan;
        const char* drive;
        uint32_t dutyPercent;
    };
    const std::vector<std::array<uint8_t, 3>> sysOnDc = {{0x09, 0xF5, 0x00}, {0x09, 0xF4, 0xFA}};
    const std::vector<std::array<uint8_t, 3>> aux1OnPwm = {{0x09, 0xE1, 0x40}, {0x09, 0xE0, 0xBF}};
    const Case cases[] = {
        {"SYS from PWM to DC", kSysLowSpeed, 0, 0, {}, "chassis1", "dc", 58},
        {"SYS from DC to PWM", kSysLowSpeed, 0, 1, sysOnDc, "chassis1", "pwm", 58},
        {"SYS low-speed on", kSysLowSpeed, 1, 0, {}, "chassis1", "low-speed", 29},
        {"SYS low-speed off, to DC",
         kSysLowSpeed,
         0,
         0,
         {{0x0D, 0xE1, 0x09}},
         "chassis1",
         "dc",
         58},
        {"AUX1 from DC to PWM", kAux1LowSpeed, 0, 1, {}, "chassis2", "pwm", 58},
        {"AUX1 from PWM to DC", kAux1LowSpeed, 0, 0, aux1OnPwm, "chassis2", "dc", 58},
        {"AUX1 low-speed on takes it from the auxiliary control",
         kAux1LowSpeed,
         1,
         0,
         {{0x00, 0x2C, 0x08}},
         "chassis2",
         "low-speed",
         29},
        {"AUX1 to PWM takes it from the auxiliary control",
         kAux1LowSpeed,
         0,
         1,
         {{0x00, 0x2C, 0x08}},
         "chassis2",
         "pwm",
         58},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WithBoard(Default(), [&](vboard::Board& board) {
            PluginHost host;
            // Both chassis controllers on a software temperature of 48 C: duty 58 %.
            for (uint8_t bank : {0x01, 0x08}) {
                board.SetHwmRegister(bank, 0x00, 0x0B);
            }
            board.SetHwmRegister(0x0C, 0x2F, 48);
            board.SetHwmRegister(0x0C, 0x35, 48);
            for (const auto& w : c.before) {
                board.SetSioRegister(w[0], w[1], w[2]);
            }
            ASSERT_TRUE(board.FanHeaderTrips().empty()) << "the set-up is clean";
            const uint32_t block = uint32_t(c.onOff) | uint32_t(c.mode) << 8;
            ASSERT_EQ(SetBlock(host, c.id, {block}, 2), ITEM_STATUS_OK);
            EXPECT_EQ(board.FanHeaderTrips(), std::vector<std::string>{});
            const auto fan = FanOf(board, c.fan);
            EXPECT_EQ(fan.drive, c.drive);
            EXPECT_EQ(fan.dutyPercent, c.dutyPercent);
            const uint32_t rpm = host.Get(SensorOf(c.fan)).value;
            EXPECT_EQ(rpm, fan.rpm) << "the sensor item reads what reaches the fan";
            EXPECT_GT(rpm, 0u);
        });
    }
}

}  // namespace
