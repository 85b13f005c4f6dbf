// The fan model through the ports: the update gate holding the controllers, writes the
// running controllers take half written, and the chassis headers' drive circuits.
#include "tests/sim/board_fixture.h"

namespace simtest {
namespace {

class FanModelTest : public BoardTest {
protected:
    void Out(uint16_t port, uint8_t value) { ASSERT_NE(SetPortVal(port, value, 1), 0); }
    void SioWrite(uint8_t device, uint8_t reg, uint8_t value) {
        Out(0x2E, 0x87);
        Out(0x2E, 0x87);
        Out(0x2E, 0x07);
        Out(0x2F, device);
        Out(0x2E, reg);
        Out(0x2F, value);
        Out(0x2E, 0xAA);
    }
    void Gate(bool run) { SioWrite(0x07, 0x28, run ? 0x10 : 0x00); }
    void HwmWrite(uint8_t bank, uint8_t reg, uint8_t value) {
        Out(0x295, 0x4E);
        Out(0x296, bank);
        Out(0x295, reg);
        Out(0x296, value);
    }
    vboard::FanState Fan(const std::string& name) {
        const auto fan = board_->Fan(name);
        EXPECT_TRUE(fan.has_value()) << name;
        return fan.value_or(vboard::FanState{});
    }
};

TEST_F(FanModelTest, HeldControllersKeepTheirConfigurationUntilTheGateRuns) {
    board_->SetHwmRegister(0x0C, 0x2F, 70);
    const int32_t boardTemp = Fan("chassis1").sourceC;
    Gate(false);
    EXPECT_TRUE(board_->FanControllersHeld());
    HwmWrite(0x01, 0x1F, 0x01);
    HwmWrite(0x01, 0x00, 0x0B);
    HwmWrite(0x01, 0x1D, 0x1C);
    HwmWrite(0x0C, 0x2F, 40);
    const auto held = Fan("chassis1");
    EXPECT_EQ(held.selectors[0], 0x01) << "the held controller keeps its source";
    EXPECT_FALSE(held.multiSource);
    EXPECT_EQ(held.sourceC, boardTemp);
    EXPECT_EQ(board_->HwmRegister(0x01, 0x00), 0x0B) << "the register holds the new value";

    Gate(true);
    const auto ran = Fan("chassis1");
    EXPECT_EQ(ran.selectors[0], 0x0B);
    EXPECT_EQ(ran.selectors[1], 0x1C);
    EXPECT_TRUE(ran.multiSource);
    EXPECT_EQ(ran.sourceC, std::max(40, Fan("cpu").sourceC)) << "the hottest of its sources";
    EXPECT_TRUE(board_->HalfWrittenFanUpdates().empty());
}

// Each write to a running controller acts at once: the fan follows configurations that mix
// the old bytes with the new ones, and each of those is logged.
TEST_F(FanModelTest, RunningControllersTakeEachWriteAtOnce) {
    struct Step {
        uint8_t bank, reg, value;
        uint8_t sel1, sel2;
        bool multi;
        bool logged;
    };
    board_->SetHwmRegister(0x02, 0x1D, 0x01);
    const Step steps[] = {
        {0x02, 0x1F, 0x01, 0x1C, 0x01, true, true},   // multi on over the old second selector
        {0x02, 0x1D, 0x10, 0x1C, 0x10, true, true},   // the new second selector
        {0x02, 0x1E, 0x00, 0x1C, 0x10, true, false},  // unchanged: nothing moves
        {0x02, 0x00, 0x0B, 0x0B, 0x10, true, true},   // on the software temperature
        {0x0C, 0x31, 33, 0x0B, 0x10, true, true},     // which it follows at once
        {0x0C, 0x2F, 44, 0x0B, 0x10, true, false},    // another controller's: not this one's
    };
    size_t logged = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << std::hex << int(s.bank) << "/" << int(s.reg));
        HwmWrite(s.bank, s.reg, s.value);
        const auto cpu = Fan("cpu");
        EXPECT_EQ(cpu.selectors[0], s.sel1);
        EXPECT_EQ(cpu.selectors[1], s.sel2);
        EXPECT_EQ(cpu.multiSource, s.multi);
        logged += s.logged ? 1 : 0;
        EXPECT_EQ(board_->HalfWrittenFanUpdates().size(), logged);
    }
    const auto log = board_->TakeHalfWrittenFanUpdates();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log[0].find("bank 0x02 register 0x1F"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("selectors 0x1C/0x01/0x00, multi-source on"), std::string::npos)
        << log[0];
    EXPECT_TRUE(board_->HalfWrittenFanUpdates().empty()) << "taken";
}

TEST_F(FanModelTest, SideDoorAndAHeldBoardAtPowerOn) {
    board_->SetHwmRegister(0x08, 0x00, 0x1C);
    EXPECT_EQ(Fan("chassis2").selectors[0], 0x1C) << "set up, not written while running";
    EXPECT_TRUE(board_->HalfWrittenFanUpdates().empty());

    auto profile = vboard::Board::DefaultProfile();
    profile["cooling"]["superIo"]["0x00"]["0x28"] = "0x00";
    Use(profile);
    EXPECT_TRUE(board_->FanControllersHeld());
    HwmWrite(0x08, 0x00, 0x10);
    EXPECT_EQ(Fan("chassis2").selectors[0], 0x01);
    board_->SetSioRegister(0x07, 0x28, 0x10);
    EXPECT_EQ(Fan("chassis2").selectors[0], 0x10) << "the gate runs from the side door too";
}

// What reaches each chassis fan for a given state of its header, with both controllers on a
// software temperature of 48 C (duty 58 %).
TEST_F(FanModelTest, HeaderDriveCircuits) {
    struct Case {
        const char* what;
        std::vector<std::array<uint8_t, 3>> sio;  // side-door writes in order
        const char* drive1;
        uint32_t duty1;
        const char* drive2;
        uint32_t duty2;
        size_t trips;
    };
    const Case cases[] = {
        {"reset: SYS on PWM, AUX1 on DC", {}, "pwm", 58, "dc", 58, 0},
        {"SYS low-speed", {{0x0D, 0xE1, 0x01}}, "low-speed", 29, "dc", 58, 0},
        {"AUX1 low-speed", {{0x0D, 0xE1, 0x08}}, "pwm", 58, "low-speed", 29, 0},
        {"auxiliary control over AUX1 low-speed",
         {{0x0D, 0xE1, 0x08}, {0x00, 0x2C, 0x08}},
         "pwm",
         58,
         "auxiliary",
         100,
         0},
        {"the other bits of 0x2C do nothing", {{0x00, 0x2C, 0xF7}}, "pwm", 58, "dc", 58, 0},
        // Select pins moved alone: the pair no longer matches.
        {"SYS select low, drive released", {{0x09, 0xF5, 0x00}}, "full-voltage", 100, "dc", 58, 0},
        {"AUX1 select high, drive low", {{0x09, 0xE1, 0x40}}, "pwm", 58, "held-low", 0, 0},
        {"SYS drive pin driven high under PWM",
         {{0x09, 0xF5, 0x05}, {0x09, 0xF4, 0xFA}},
         "held-high",
         100,
         "dc",
         58,
         0},
        // Select first, drive after: the header changes mode cleanly.
        {"SYS to DC", {{0x09, 0xF5, 0x00}, {0x09, 0xF4, 0xFA}}, "dc", 58, "dc", 58, 0},
        {"AUX1 to PWM", {{0x09, 0xE1, 0x40}, {0x09, 0xE0, 0xBF}}, "pwm", 58, "pwm", 58, 0},
        // Drive first: the current limit trips and the fan stops.
        {"SYS drive low under PWM",
         {{0x09, 0xF4, 0xFA}, {0x09, 0xF5, 0x00}},
         "tripped",
         0,
         "dc",
         58,
         1},
        {"AUX1 drive released under DC",
         {{0x09, 0xE0, 0xBF}, {0x09, 0xE1, 0x40}},
         "pwm",
         58,
         "tripped",
         0,
         1},
        {"a trip wins over low-speed",
         {{0x09, 0xE0, 0xBF}, {0x0D, 0xE1, 0x08}},
         "pwm",
         58,
         "tripped",
         0,
         1},
        {"re-armed by a drive change that matches its select pin",
         {{0x09, 0xE0, 0xBF}, {0x09, 0xE1, 0x00}, {0x09, 0xE0, 0x3F}},
         "pwm",
         58,
         "dc",
         58,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Use(vboard::Board::DefaultProfile());
        for (uint8_t bank : {0x01, 0x08}) {
            board_->SetHwmRegister(bank, 0x00, 0x0B);
        }
        board_->SetHwmRegister(0x0C, 0x2F, 48);
        board_->SetHwmRegister(0x0C, 0x35, 48);
        for (const auto& w : c.sio) {
            board_->SetSioRegister(w[0], w[1], w[2]);
        }
        const auto sys = Fan("chassis1");
        const auto aux1 = Fan("chassis2");
        EXPECT_EQ(sys.drive, c.drive1);
        EXPECT_EQ(sys.dutyPercent, c.duty1);
        EXPECT_EQ(aux1.drive, c.drive2);
        EXPECT_EQ(aux1.dutyPercent, c.duty2);
        EXPECT_EQ(board_->FanHeaderTrips().size(), c.trips);
        // The tachometer counts what reaches the fan (chassis fan 1 runs up to 1600 rpm).
        const uint32_t tach = uint32_t(board_->HwmWindow(0x3A)) << 8 | board_->HwmWindow(0x3B);
        EXPECT_EQ(tach, sys.rpm);
        EXPECT_EQ(sys.rpm, 1600 * c.duty1 / 100);
    }
}

TEST_F(FanModelTest, TripNamesThePins) {
    board_->SetSioRegister(0x09, 0xF4, 0xFA);
    const auto trips = board_->FanHeaderTrips();
    ASSERT_EQ(trips.size(), 1u);
    EXPECT_NE(trips[0].find("chassis fan 1: drive pin 52 pulled low while select pin 50 selects "
                            "PWM"),
              std::string::npos)
        << trips[0];
    EXPECT_EQ(Fan("chassis1").rpm, 0u);
}

}  // namespace
}  // namespace simtest
