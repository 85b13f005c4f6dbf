// The Super I/O chip and its hardware monitor through the port stand-ins: the key sequence,
// global and per-device registers, GPIO pins wired to the chassis headers' sense pads, and the
// profile round trip.
#include "tests/sim/board_fixture.h"

namespace simtest {
namespace {

class SuperIoTest : public BoardTest {
protected:
    void Out(uint16_t port, uint8_t value) { ASSERT_NE(SetPortVal(port, value, 1), 0); }
    uint8_t In(uint16_t port) {
        uint32_t value = 0;
        EXPECT_NE(GetPortVal(port, &value, 1), 0);
        return uint8_t(value);
    }
    void Enter() {
        Out(0x2E, 0x87);
        Out(0x2E, 0x87);
    }
    void Select(uint8_t device) {
        Out(0x2E, 0x07);
        Out(0x2F, device);
    }
};

TEST_F(SuperIoTest, AccessesOutsideConfigurationModeAreIgnored) {
    board_->SetSioRegister(0x0D, 0xE1, 0x5A);
    // No key, a single key, and a key broken by another byte: nothing decodes.
    for (std::vector<uint8_t> prefix : {std::vector<uint8_t>{}, {0x87}, {0x87, 0x55, 0x87}}) {
        for (uint8_t b : prefix) {
            Out(0x2E, b);
        }
        Out(0x2E, 0x07);
        Out(0x2F, 0x0D);
        Out(0x2E, 0xE1);
        EXPECT_EQ(In(0x2F), 0xFF);
        Out(0x2F, 0x00);
        EXPECT_FALSE(board_->SioConfigMode());
    }
    EXPECT_EQ(board_->SioRegister(0x0D, 0xE1), 0x5A);

    Enter();
    EXPECT_TRUE(board_->SioConfigMode());
    Select(0x0D);
    Out(0x2E, 0xE1);
    EXPECT_EQ(In(0x2F), 0x5A);
    Out(0x2E, 0xAA);
    EXPECT_FALSE(board_->SioConfigMode());
    EXPECT_EQ(In(0x2F), 0xFF) << "the exit key closes the space";
}

TEST_F(SuperIoTest, GlobalRegistersAreSharedAndTheChipIdIsReadOnly) {
    Enter();
    Select(0x07);
    Out(0x2E, 0x28);
    Out(0x2F, 0x33);
    Out(0x2E, 0x20);
    const uint8_t id = In(0x2F);
    Out(0x2F, uint8_t(~id));
    EXPECT_EQ(In(0x2F), id);
    Select(0x0D);
    Out(0x2E, 0x28);
    EXPECT_EQ(In(0x2F), 0x33) << "registers below 0x30 are the same for every device";
    Select(0x05);
    Out(0x2E, 0xF0);
    EXPECT_EQ(In(0x2F), 0xFF) << "a device the chip lacks floats";
    Out(0x2E, 0xAA);
    EXPECT_EQ(board_->SioRegister(0x05, 0xF0), std::nullopt);
}

TEST_F(SuperIoTest, ModeSelectPinsDriveTheSensePads) {
    // Default: pin 50 drives high (chassis fan 1 PWM), pin 26 drives low (chassis fan 2 DC).
    EXPECT_TRUE(board_->SioPinLevel(50));
    EXPECT_FALSE(board_->SioPinLevel(26));
    EXPECT_EQ(*board_->PadConfig(0x080B000D) & 2u, 2u);
    EXPECT_EQ(*board_->PadConfig(0x08070011) & 2u, 0u);
    // Deactivating group 2 releases pin 26, which the header's pull-up takes high.
    board_->SetSioRegister(0x09, 0x30, 0x08);
    EXPECT_FALSE(board_->SioPinDrives(26));
    EXPECT_EQ(*board_->PadConfig(0x08070011) & 2u, 2u);
    // Making pin 50 an input leaves it to what the board drives.
    board_->SetSioPinInput(50, false);
    EXPECT_TRUE(board_->SioPinLevel(50)) << "still driven by its latch";
    board_->SetSioRegister(0x09, 0xF4, 0xFF);
    EXPECT_FALSE(board_->SioPinLevel(50));
    EXPECT_EQ(*board_->PadConfig(0x080B000D) & 2u, 0u);
}

TEST_F(SuperIoTest, StateSurvivesSaveAndLoad) {
    board_->SetSioRegister(0x08, 0xF9, 30);
    board_->SetHwmRegister(0x0C, 0x35, 50);
    board_->SetHwmRegister(0x08, 0x00, 0x0B);
    board_->SetSioRegister(0x09, 0xE1, 0x40);  // pin 26 high
    const auto saved = board_->SaveState();
    Use(saved);
    EXPECT_EQ(board_->SioRegister(0x08, 0xF9), 30);
    EXPECT_EQ(board_->HwmRegister(0x0C, 0x35), 50);
    EXPECT_EQ(board_->HwmRegister(0x08, 0x00), 0x0B);
    EXPECT_EQ(*board_->PadConfig(0x08070011) & 2u, 2u) << "the pad follows the restored pin";
    EXPECT_EQ(board_->SaveState(), saved);
}

TEST_F(SuperIoTest, WindowIsReadOnlyAndBankedPortsKeepTheBankRegister) {
    const uint8_t before = In(0xA71);
    Out(0xA71, uint8_t(before + 1));
    EXPECT_EQ(board_->HwmWindow(0x71), before);
    Out(0x295, 0x4E);
    Out(0x296, 0xF3);
    Out(0x295, 0x2F);
    Out(0x296, 0x11);
    EXPECT_EQ(board_->HwmRegister(0x03, 0x2F), 0x11);
    Out(0x295, 0x4E);
    EXPECT_EQ(In(0x296), 0xF3) << "the upper nibble is kept as written";
}

}  // namespace
}  // namespace simtest
