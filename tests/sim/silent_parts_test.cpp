// Parts that do not answer: a dead hardware-monitor chip whose ports float, and registers that
// one revision of a regulator controller does not acknowledge.
#include "sim/vboard/hw_monitor.h"
#include "sim/vboard/vr_controller.h"
#include "tests/sim/board_fixture.h"

namespace simtest {
namespace {

using namespace vboard;

class SilentPartsTest : public BoardTest {};

TEST_F(SilentPartsTest, DeadMonitorChipFloatsItsPortsAndDropsWrites) {
    auto profile = Board::DefaultProfile();
    profile["cooling"]["hwMonitorDead"] = true;
    Use(profile);
    for (uint8_t reg : {kWindowCpuTemp, kWindowPackageTemp, kWindowVcore, kWindowDram}) {
        EXPECT_EQ(In(uint16_t(kHwmWindowPort + reg), 1), 0xFFu) << int(reg);
    }
    EXPECT_EQ(In(uint16_t(kHwmWindowPort + 0x3C), 1), 0xFFu) << "tachometer high byte";
    Out8(kHwmIndexPort, kHwmBankSelect);
    Out8(kHwmIndexPort + 1, kSoftwareTempBank);
    Out8(kHwmIndexPort, 0x2F);
    Out8(kHwmIndexPort + 1, 45);
    EXPECT_EQ(In(kHwmIndexPort + 1, 1), 0xFFu);
    EXPECT_EQ(board_->HwmRegister(kSoftwareTempBank, 0x2F), 0) << "the write went nowhere";
    EXPECT_EQ(board_->SaveState()["cooling"]["hwMonitorDead"], true);

    Use(Board::DefaultProfile());
    EXPECT_NE(In(uint16_t(kHwmWindowPort + kWindowCpuTemp), 1), 0xFFu) << "a live chip reads";
}

// A live chip with one input pinned by the profile: that input reads the pin, the others the
// model; the pin is saved, null unpins it, and the window's end is the end of what can be pinned.
TEST_F(SilentPartsTest, ProfilePinsAWindowInputOfALiveChip) {
    auto profile = Board::DefaultProfile();
    profile["cooling"]["window"] = {{"0x00", "0xFF"}};
    Use(profile);
    EXPECT_EQ(In(uint16_t(kHwmWindowPort + kWindowVcore), 1), 0xFFu);
    EXPECT_NE(In(uint16_t(kHwmWindowPort + kWindowDram), 1), 0xFFu) << "the rest is the model";
    board_->InjectHwmWindow(kWindowVcore, 0x7D);
    EXPECT_EQ(In(uint16_t(kHwmWindowPort + kWindowVcore), 1), 0x7Du) << "an injection wins";
    const auto saved = board_->SaveState();
    EXPECT_EQ(saved["cooling"]["window"], nlohmann::ordered_json({{"0x00", "0xFF"}}));

    auto unpinned = saved;
    unpinned["cooling"]["window"] = {{"0x00", nullptr}};
    Use(unpinned);
    EXPECT_NE(In(uint16_t(kHwmWindowPort + kWindowVcore), 1), 0xFFu);
    EXPECT_TRUE(board_->SaveState()["cooling"]["window"].empty());

    for (const char* reg : {"0x80", "0x100"}) {
        auto outside = Board::DefaultProfile();
        outside["cooling"]["window"] = {{reg, "0xFF"}};
        EXPECT_THROW(Board::Create(outside), ProfileError) << reg;
    }
    auto wide = Board::DefaultProfile();
    wide["cooling"]["window"] = {{"0x7F", "0x100"}};
    EXPECT_THROW(Board::Create(wide), ProfileError) << "a reading is one byte";
}

TEST_F(SilentPartsTest, UnansweredRegistersRefuseReadsAndWrites) {
    RegisterTableDevice part(VrControllerRegisters(), true, {}, {0x04});
    uint8_t value = 0x5A;
    EXPECT_FALSE(part.ReadRegister(0x04, value));
    EXPECT_EQ(value, 0x5A);
    const auto before = part.Get(0x04);
    EXPECT_FALSE(part.WriteRegister(0x04, 0x33));
    EXPECT_EQ(part.Get(0x04), before);
    EXPECT_TRUE(part.WriteRegister(0x03, 0x19)) << "its neighbours answer";
    EXPECT_TRUE(part.ReadRegister(0x03, value));

    auto profile = Board::DefaultProfile();
    profile["smbus"]["devices"][0]["unanswered"] = {"0x04"};
    Use(profile);
    EXPECT_EQ(board_->SaveState()["smbus"]["devices"][0]["unanswered"],
              nlohmann::ordered_json({"0x04"}));
    profile["smbus"]["devices"][0]["unanswered"] = {"0x7F"};
    EXPECT_THROW(Board::Create(profile), ProfileError) << "not a register of the part";
}

}  // namespace
}  // namespace simtest
