// Super I/O routines against the board's chip: the exact port traffic of the configuration and
// hardware-monitor sequences, GPIO pin configuration, and refused pins.
#include <gtest/gtest.h>

#include "platform/sio.h"
#include "tests/support/scenario.h"

namespace {

using scenario::WithBoard;
using vboard::Board;
using vboard::OpKind;

// One port access: write (true) or read, port, value (of a write).
struct Access {
    bool write;
    uint16_t port;
    uint32_t value;
    // Compares all three fields, so comparing two vectors checks the order, direction, port and
    // written value of the whole traffic at once.
    bool operator==(const Access&) const = default;
};
// Lets a failed vector comparison print readable accesses, such as "W 2e 87", in place of raw
// bytes.
std::ostream& operator<<(std::ostream& os, const Access& a) {
    return os << (a.write ? "W " : "R ") << std::hex << a.port << " " << a.value;
}

// The routines run here as the items run them: inside a sequence that holds the ACPI global
// lock, which the board sees as a lock word owned by the OS.
nlohmann::ordered_json LockHeldByOs() {
    nlohmann::ordered_json profile = Board::DefaultProfile();
    profile["acpi"]["globalLockWord"] = 2;
    return profile;
}

// A read is recorded with value 0 because the expected sequences know only where a read happens.
// What it returned is checked through the routine's result. Events that are not port accesses,
// such as mutex waits, are left out.
std::vector<Access> PortTraffic(const Board& board) {
    std::vector<Access> out;
    for (const auto& e : board.Log()) {
        if (e.kind == OpKind::PortWrite) {
            out.push_back({true, uint16_t(e.address), uint32_t(e.value)});
        } else if (e.kind == OpKind::PortRead) {
            out.push_back({false, uint16_t(e.address), 0});
        }
    }
    return out;
}

// The two 0x87 writes enter configuration mode, index 0x07 selects the logical device through the
// data port, and 0xAA leaves the mode again. That makes seven accesses, six of them writes; the
// watchdog test in cooling_test.cpp counts on the same split.
std::vector<Access> ReadSequence(uint8_t device, uint8_t reg) {
    return {{true, 0x2E, 0x87}, {true, 0x2E, 0x87}, {true, 0x2E, 0x07}, {true, 0x2F, device},
            {true, 0x2E, reg},  {false, 0x2F, 0},   {true, 0x2E, 0xAA}};
}
// Differs from the read sequence only in the sixth access, which writes the data port, so a write
// costs seven port writes.
std::vector<Access> WriteSequence(uint8_t device, uint8_t reg, uint8_t value) {
    return {{true, 0x2E, 0x87}, {true, 0x2E, 0x87},  {true, 0x2E, 0x07}, {true, 0x2F, device},
            {true, 0x2E, reg},  {true, 0x2F, value}, {true, 0x2E, 0xAA}};
}
// Joins complete sequences in order. Each part keeps its own entry and exit, so the result
// describes routines that leave configuration mode between their steps.
std::vector<Access> Concat(std::initializer_list<std::vector<Access>> parts) {
    std::vector<Access> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

TEST(SioConfig, ReadWriteAndBitSequencesAreExact) {
    WithBoard(LockHeldByOs(), [](Board& board) {
        board.SetSioRegister(0x0D, 0xE1, 0xC4);
        board.ClearLog();
        EXPECT_EQ(ReadSioReg(0x0D, 0xE1), 0xC4);
        EXPECT_EQ(PortTraffic(board), ReadSequence(0x0D, 0xE1));
        EXPECT_FALSE(board.SioConfigMode()) << "configuration mode is left after every access";

        board.ClearLog();
        SetSioRegBits(0x0D, 0xE1, 0x09);
        EXPECT_EQ(board.SioRegister(0x0D, 0xE1), 0xCD);
        // 0xC4 | 0x09 is 0xCD. The expected write goes in just before the closing 0xAA, making
        // eight accesses: the register stays selected after the read, so the new value needs no
        // second index write.
        auto rmw = ReadSequence(0x0D, 0xE1);
        rmw.insert(rmw.end() - 1, Access{true, 0x2F, 0xCD});
        EXPECT_EQ(PortTraffic(board), rmw) << "one sequence: read and write inside it";

        board.ClearLog();
        // 0xCD with the bits of 0x0C cleared is 0xC1.
        ClearSioRegBits(0x0D, 0xE1, 0x0C);
        EXPECT_EQ(board.SioRegister(0x0D, 0xE1), 0xC1);

        board.ClearLog();
        // Clearing bit 7 of 0xC1 gives 0x41. Unlike the mask routines above, this one uses a full
        // read sequence and then a full write sequence, fourteen accesses together.
        WriteSioRegBit(0x0D, 0xE1, 7, 0);
        EXPECT_EQ(board.SioRegister(0x0D, 0xE1), 0x41);
        EXPECT_EQ(PortTraffic(board),
                  Concat({ReadSequence(0x0D, 0xE1), WriteSequence(0x0D, 0xE1, 0x41)}));
    });
}

TEST(SioHwm, BankSelectKeepsTheUpperNibbleAndEveryAccessSelectsAgain) {
    WithBoard(LockHeldByOs(), [](Board& board) {
        // The bank number goes into the lower nibble of register 0x4E: a preset of 0x85 and bank
        // 0x0C give 0x8C. Writing the bare bank number would lose the 8.
        board.SetHwmRegister(0, 0x4E, 0x85);
        board.ClearLog();
        WriteHwmReg(0x0C, 0x2F, 45);
        const std::vector<Access> expected = {{true, 0x295, 0x4E}, {false, 0x296, 0},
                                              {true, 0x295, 0x4E}, {true, 0x296, 0x8C},
                                              {true, 0x295, 0x2F}, {true, 0x296, 45}};
        EXPECT_EQ(PortTraffic(board), expected);
        EXPECT_EQ(board.HwmRegister(0x0C, 0x2F), 45);
        EXPECT_EQ(board.HwmRegister(0, 0x4E), 0x8C);
        EXPECT_EQ(ReadHwmReg(0x0C, 0x2F), 45);
        // Would answer 45 if the read relied on the bank left selected by the access before it.
        EXPECT_EQ(ReadHwmReg(0x01, 0x2F), 0) << "another bank, another register";
        // The window is read directly at port 0xA00 plus the register, here 0xA71, with no index
        // write and no bank selection.
        board.InjectHwmWindow(0x71, 0x2D);
        board.ClearLog();
        EXPECT_EQ(ReadHwmWindow(0x71), 0x2D);
        EXPECT_EQ(PortTraffic(board), (std::vector<Access>{{false, 0xA71, 0}}));
    });
}

TEST(SioGpio, InvalidPinsAreRefusedWithTheTraceAndNoPortTraffic) {
    // The tens of a pin number are its group and the units its bit: 58 and 59 fail on the bit, 100
    // on group 10 and 255 on group 25.
    for (uint8_t pin : {58, 59, 100, 255}) {
        SCOPED_TRACE(int(pin));
        WithBoard(Board::DefaultProfile(), [&](Board& board) {
            board.ClearLog();
            vboard::ClearDebugStrings();
            OemLib::ConfigSioGpio(pin, 0, 1);
            EXPECT_FALSE(OemLib::ReadSioGpioLevel(pin));
            EXPECT_TRUE(PortTraffic(board).empty());
            const auto lines = vboard::DebugStrings();
            // Two calls leave two lines each, and the second line of each pair is the refusal.
            ASSERT_EQ(lines.size(), 4u);
            EXPECT_EQ(lines[1], "Pin Number over 7 or Pin Group over 9.\r\n");
            EXPECT_EQ(lines[3], "Pin Number over 7 or Pin Group over 9.\r\n");
        });
    }
}

TEST(SioGpio, OutputAndInputConfigurationSequences) {
    WithBoard(LockHeldByOs(), [](Board& board) {
        // Pin 52: group 5 (device 0x09, mask 0x08, registers 0xF4/0xF5), bit 2, as an output.
        // The data read answers the pulled-up inputs as 1, so the write carries them along.
        board.SetSioRegister(0x09, 0x30, 0x00);
        board.SetSioRegister(0x09, 0xF4, 0xFF);
        board.SetSioRegister(0x09, 0xF5, 0x00);
        board.ClearLog();
        OemLib::ConfigSioGpio(52, 0, 1);
        // Each register is read before it is written, so the neighbouring bits survive. Activation
        // goes from 0x00 to 0x08; a cleared direction bit means output, so 0xFF becomes 0xFB; the
        // data bit is set last.
        EXPECT_EQ(PortTraffic(board),
                  Concat({ReadSequence(0x09, 0x30), WriteSequence(0x09, 0x30, 0x08),
                          ReadSequence(0x09, 0xF4), WriteSequence(0x09, 0xF4, 0xFB),
                          ReadSequence(0x09, 0xF5), WriteSequence(0x09, 0xF5, 0xFF)}));
        EXPECT_TRUE(board.SioPinDrives(52));
        EXPECT_TRUE(board.SioPinLevel(52));
        EXPECT_TRUE(OemLib::ReadSioGpioLevel(52));

        // Back to an input: four sequences, the data register untouched, the pin released.
        board.SetSioPinInput(52, false);
        board.ClearLog();
        OemLib::ConfigSioGpio(52, 1, 1);
        EXPECT_EQ(PortTraffic(board),
                  Concat({ReadSequence(0x09, 0x30), WriteSequence(0x09, 0x30, 0x08),
                          ReadSequence(0x09, 0xF4), WriteSequence(0x09, 0xF4, 0xFF)}));
        EXPECT_FALSE(board.SioPinDrives(52));
        EXPECT_FALSE(OemLib::ReadSioGpioLevel(52)) << "an input reads what the board drives";

        // Pin 97: group 9 (device 0x07, mask 0x08, registers 0xE8/0xE9).
        board.ClearLog();
        OemLib::ConfigSioGpio(97, 0, 0);
        const auto traffic = PortTraffic(board);
        // Six sequences of seven accesses. Within a sequence, index 3 holds the device, 4 the
        // register and 5 the data, so 4 + 14 is the register of the third sequence (direction
        // read) and 4 + 28 that of the fifth (data read).
        ASSERT_EQ(traffic.size(), 6u * 7u);
        EXPECT_EQ(traffic[3].value, 0x07u);
        EXPECT_EQ(traffic[4 + 7].value, 0x30u);
        EXPECT_EQ(traffic[5 + 7].value, 0x08u);
        EXPECT_EQ(traffic[4 + 14].value, 0xE8u);
        EXPECT_EQ(traffic[4 + 28].value, 0xE9u);
        EXPECT_TRUE(board.SioPinDrives(97));
        EXPECT_FALSE(board.SioPinLevel(97));
    });
}

}  // namespace
