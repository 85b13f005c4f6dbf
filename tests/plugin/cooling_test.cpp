// Fan-control, fan-source, sensor and watchdog items through the loaded plug-in, with the
// Super I/O, hardware monitor and pads checked from the side.
#include <algorithm>

#include <gtest/gtest.h>

#include "tests/plugin/test_board.h"
#include "tests/support/plugin_host.h"
#include "tests/support/scenario.h"
#include "tests/support/shared_mutex_log.h"

namespace {

using namespace testboard;
using scenario::WithBoard;

// Items are addressed by these ids through host.IndexOf. The plug-in's traces print them as eight
// hex digits, so kSysPwmDc shows up as "item 04070078" in the lines matched below.
constexpr uint32_t kCpuPwmDc = 0x04060018;
constexpr uint32_t kSysPwmDc = 0x04070078;
constexpr uint32_t kAux1PwmDc = 0x04070068;
constexpr uint32_t kSysLowSpeed = 0x040D007D;
constexpr uint32_t kAux1LowSpeed = 0x040D006D;
constexpr uint32_t kSioFanSource = 0x04060022;
constexpr uint32_t kMultiSource = 0x040D002B;
constexpr uint32_t kGpuTemperature = 0x0406002C;
constexpr uint32_t kWatchdog = 0x11060007;
// Ends a block of words. Words behind it are not counted: {1, 45, 2, kEnd, 7} is traced as a block
// of 3.
constexpr uint32_t kEnd = 0xFFFFFFFF;
const Guid kSetupGuid = testboard::kSetupGuid;

// A set with a block of words; the host's dataSize answer is returned beside the status.
struct BlockAnswer {
    int32_t status;
    // Read back after the call, so it can differ from the size passed in: the low-speed switches
    // are given 2 and leave 18.
    uint32_t dataSize;
};
BlockAnswer SetBlock(const PluginHost& host, uint32_t id, std::vector<uint32_t> words,
                     uint32_t dataSize = 0) {
    ItemStatus s = {};
    // Preset so that a callback that leaves the status alone is seen as 0x5A5A in the answer.
    s.status = 0x5A5A;
    // An explicit size may be smaller than the buffer. The tests use this to cut a block short:
    // {1, 45} with size 4 offers only the first word.
    s.dataSize = dataSize != 0 ? dataSize : uint32_t(words.size() * 4);
    s.data = words.data();
    reinterpret_cast<StatusCallback>(host.At(size_t(host.IndexOf(id))).set)(&s);
    return {s.status, s.dataSize};
}

// Matches a whole line, "\r\n" included, anywhere among the debug strings kept so far. A line from
// an earlier step matches too, so clear the strings first when it matters which call traced it.
bool TraceSeen(const std::string& text) {
    const auto lines = vboard::DebugStrings();
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// Counts the port writes still in the board's log. Call ClearLog() just before the step of
// interest, or the writes of earlier steps are counted with it.
size_t PortWrites(const vboard::Board& board) {
    const auto log = board.Log();
    return size_t(std::count_if(log.begin(), log.end(),
                                [](const auto& e) { return e.kind == vboard::OpKind::PortWrite; }));
}

// --- fan modes ---

struct ModeCase {
    uint32_t id;
    // This offset is into "XeloFanSetupFeatures" and the next one into "XeloWispSetupData", so
    // equal offsets name different bytes.
    uint32_t detectedOffset;
    uint32_t controlOffset;
    uint8_t detected;
    uint8_t control;
    uint32_t reported;
};

// The second lambda stores both firmware bytes, and the first expects to find them when it loads
// the plug-in and reads the item.
TEST(FanMode, AutoDetectReportsFromTheFirmwareBytes) {
    // The control byte decides unless it is 0, when the detected byte does. The CPU item reports
    // one less than the deciding mode: detected 2 with control 0 gives 1, and detected 1 with
    // control 2 gives 1 as well. The chassis items report control 1 and 2 unchanged; with control
    // 0, a detected 1 gives 1 and a detected 0 gives 2.
    const ModeCase cases[] = {
        {kCpuPwmDc, 0, 0, 1, 0, 0},
        {kCpuPwmDc, 0, 0, 2, 0, 1},
        {kCpuPwmDc, 0, 0, 1, 2, 1},
        {kCpuPwmDc, 0, 0, 2, 1, 0},
        {kSysPwmDc, 1, 28, 0, 0, 2},
        {kSysPwmDc, 1, 28, 1, 0, 1},
        {kAux1PwmDc, 3, 56, 1, 1, 1},
        {kAux1PwmDc, 3, 56, 1, 2, 2},
        // A control byte the firmware does not define reports mode 2, whatever was detected.
        {kSysPwmDc, 1, 28, 1, 3, 2},
        {kCpuPwmDc, 0, 0, 1, 0xFF, 1},
    };
    for (const ModeCase& c : cases) {
        // The int() casts make the bytes print as numbers; a uint8_t would be streamed as a
        // character.
        SCOPED_TRACE(testing::Message() << std::hex << c.id << " detected " << int(c.detected)
                                        << " control " << int(c.control));
        WithBoard(
            Default(),
            [&](vboard::Board& board) {
                PluginHost host;
                const auto answer = host.Get(c.id);
                EXPECT_EQ(answer.status, ITEM_STATUS_OK);
                EXPECT_EQ(answer.value, c.reported);
                EXPECT_EQ(board.GlobalLockWord(), 0u) << "the lock is released";
                char line[96];
                // Rebuilds the expected trace from the same two bytes. They are printed raw,
                // before any mapping to a mode, so the last row expects "Control = FF" although
                // the item reports 1.
                snprintf(line, sizeof line,
                         "Group04 GetFanModeFromNVRAM DetectMode = %X, Control = %X\r\n",
                         c.detected, c.control);
                EXPECT_TRUE(TraceSeen(line));
            },
            [&](vboard::Board& board) {
                SetVariableByte(board, "XeloFanSetupFeatures", kSetupGuid, c.detectedOffset,
                                c.detected);
                SetVariableByte(board, "XeloWispSetupData", kSetupGuid, c.controlOffset, c.control);
            });
    }
}

// The control byte a get reports is what a set takes back: 2 is a mode the firmware defines
// (the auto-detect items report it as mode 2). A byte above 2 is no mode, and stays refused.
TEST(FanMode, ControlModeTheGetReportsIsWrittenBack) {
    // These are the control items, with ids of their own, not the auto-detect items above. They
    // read and write the control byte directly.
    constexpr uint32_t kCpuFan = 0x04070010;
    constexpr uint32_t kSysFan = 0x04070070;
    constexpr uint32_t kAux1Fan = 0x04070060;
    struct Case {
        uint32_t id;
        uint32_t offset;  // of "XeloWispSetupData"
        uint8_t stored;
        uint32_t set;
        int32_t status;
        uint8_t storedAfter;
    };
    // Columns are id, offset, stored byte, value to set, expected status and byte afterwards. The
    // last row asks for 3 and must leave the stored 1 in place.
    const Case cases[] = {
        {kCpuFan, 0, 2, 2, ITEM_STATUS_OK, 2},   {kSysFan, 28, 2, 2, ITEM_STATUS_OK, 2},
        {kAux1Fan, 56, 2, 2, ITEM_STATUS_OK, 2}, {kSysFan, 28, 0, 2, ITEM_STATUS_OK, 2},
        {kAux1Fan, 56, 1, 2, ITEM_STATUS_OK, 2}, {kCpuFan, 0, 1, 3, ITEM_STATUS_FAILED, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.id << " stored " << int(c.stored) << " set " << c.set);
        WithBoard(
            Default(),
            [&](vboard::Board& board) {
                PluginHost host;
                const auto read = host.Get(c.id);
                // A stored 0 is answered as the default, while 1 and 2 are answered as plain OK.
                // The value equals the stored byte in both cases.
                EXPECT_EQ(read.status, c.stored == 0 ? ITEM_STATUS_DEFAULT : ITEM_STATUS_OK);
                EXPECT_EQ(read.value, c.stored);
                // Taken before the set so that only its own variable writes are counted. An
                // accepted set writes once even when the value does not change, as in the rows
                // that store 2 over 2; a refused one writes nothing.
                const size_t setsBefore = Sets(board).size();
                EXPECT_EQ(host.Set(c.id, c.set, ITEM_OPERATION_SAVE).status, c.status);
                EXPECT_EQ(VariableByte(board, "XeloWispSetupData", kSetupGuid, c.offset),
                          c.storedAfter);
                EXPECT_EQ(Sets(board).size() - setsBefore, c.status == ITEM_STATUS_OK ? 1u : 0u)
                    << "variable writes";
                EXPECT_EQ(host.Get(c.id).value, c.storedAfter);
                EXPECT_EQ(host.Describe(size_t(host.IndexOf(c.id))).count, 3) << "0, 1 and 2";
            },
            [&](vboard::Board& board) {
                SetVariableByte(board, "XeloWispSetupData", kSetupGuid, c.offset, c.stored);
            });
    }
}

TEST(FanMode, AutoDetectLeavesTheStatusInvalidWhenTheLockIsHeld) {
    WithBoard(Default(), [](vboard::Board& board) {
        PluginHost host;
        // The firmware side now owns the global lock, so the get cannot obtain it and answers
        // INVALID. Callers can tell this from FAILED, which refused values get.
        board.FirmwareTakeGlobalLock(10000);
        EXPECT_EQ(host.Get(kSysPwmDc).status, ITEM_STATUS_INVALID);
        EXPECT_EQ(TraceLines("item ").back(),
                  "item 04070078 GetItem function return invalid status\r\n");
    });
}

// --- low-speed switches ---

TEST(LowSpeedSwitch, GetReadsTheSensePadThatFollowsTheModeSelectPin) {
    WithBoard(Default(), [](vboard::Board& board) {
        PluginHost host;
        // Default board: chassis fan 1 in PWM, chassis fan 2 in DC.
        EXPECT_EQ(host.Get(kSysLowSpeed).value, 1u);
        EXPECT_EQ(host.Get(kAux1LowSpeed).value, 0u);
        // Flip the select pins from the side: the pads follow, the items with them.
        board.SetSioRegister(0x09, 0xF5, 0x00);  // pin 50 low
        // Each chassis fan has its own mode-select pin, so both are flipped, in opposite
        // directions, to show that neither item reads the other's pad.
        board.SetSioRegister(0x09, 0xE1, 0x40);  // pin 26 high
        const auto sys = host.Get(kSysLowSpeed);
        const auto aux = host.Get(kAux1LowSpeed);
        EXPECT_EQ(sys.status, ITEM_STATUS_OK);
        EXPECT_EQ(sys.value, 0u);
        EXPECT_EQ(aux.value, 1u);
        // Bit 1 of the pad's configuration word carries the sensed level. It is clear for chassis
        // fan 1, whose item reads 0, and set for chassis fan 2, whose item reads 1.
        EXPECT_EQ(*board.PadConfig(0x080B000D) & 2u, 0u);
        EXPECT_EQ(*board.PadConfig(0x08070011) & 2u, 2u);
        EXPECT_TRUE(
            TraceSeen("PchGpioPadToMmioAddress, GpioPad = 0x80B000D, Pid = 0x6B, "
                      "Offset = 0x960.\r\n"));
        EXPECT_TRUE(TraceSeen("Mode 1 (PWM=1, DC=0).\r\n"));
    });
}

// One write of a low-speed switch: the two bytes sent, the enable register before and after, and
// what happens to the mode pins.
struct SwitchCase {
    uint32_t id;
    uint8_t onOff;
    uint8_t drive;
    // Register 0xE1 of logical device 0x0D, which the two fans share. Chassis fan 1 owns bit 0 and
    // chassis fan 2 bit 3, and a write for one must keep the other's bit.
    uint8_t enableBefore;
    uint8_t enableAfter;
    bool pinsChange;
    bool pwm;  // the mode the pins end in when they change
    int32_t status = ITEM_STATUS_OK;
};

TEST(LowSpeedSwitch, SetProgramsTheEnableBitsAndTheModePins) {
    // Switching on sets the fan's enable bit and leaves the pins alone. Switching off clears the
    // bit and then puts the pins in the mode the drive byte names, 0 for DC and 1 for PWM. With
    // 0x09 before, chassis fan 1 ends at 0x08 and chassis fan 2 at 0x01.
    const SwitchCase cases[] = {
        {kSysLowSpeed, 1, 0, 0x00, 0x01, false, false},
        {kSysLowSpeed, 0, 0, 0x09, 0x08, true, false},
        {kSysLowSpeed, 0, 1, 0x09, 0x08, true, true},
        {kAux1LowSpeed, 1, 1, 0x01, 0x09, false, false},
        {kAux1LowSpeed, 0, 1, 0x09, 0x01, true, true},
        {kAux1LowSpeed, 0, 0, 0x09, 0x01, true, false},
        {kAux1LowSpeed, 0, 7, 0x09, 0x01, false, false},  // an unknown drive mode: no pin
        // A switch byte neither on nor off is refused, nothing written.
        {kSysLowSpeed, 5, 0, 0x09, 0x09, false, false, ITEM_STATUS_FAILED},
        {kAux1LowSpeed, 2, 1, 0x09, 0x09, false, false, ITEM_STATUS_FAILED},
        {kAux1LowSpeed, 0xFF, 0, 0x00, 0x00, false, false, ITEM_STATUS_FAILED},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.id << " " << int(c.onOff) << "," << int(c.drive));
        WithBoard(Default(), [&](vboard::Board& board) {
            PluginHost host;
            board.SetSioRegister(0x0D, 0xE1, c.enableBefore);
            // Starts with all bits set so that a cleared one shows. An accepted write for chassis
            // fan 2 clears bit 3, giving 0xF7.
            board.SetSioRegister(0x0D, 0x2C, 0xFF);
            const bool sys = c.id == kSysLowSpeed;
            // The select pin chooses between PWM and DC, and the drive pin is pulled low only in
            // DC. Chassis fan 1 uses pins 50 and 52, chassis fan 2 uses 26 and 27.
            const uint8_t select = sys ? 50 : 26;
            const uint8_t drive = sys ? 52 : 27;
            // Both pin states are kept from before the set, for the rows where the pins must stay
            // as they were.
            const bool selectBefore = board.SioPinLevel(select);
            const bool driveDrivesBefore = board.SioPinDrives(drive);
            // Drops the traces of loading the plug-in and of the setup, so the check for absent
            // "OemLib::" lines sees only those of the set.
            vboard::ClearDebugStrings();
            // The switch goes in the low byte and the drive mode in the next one: off with drive 7
            // becomes 0x0700. Only these two bytes are offered, hence the size of 2.
            const uint32_t block = uint32_t(c.onOff) | uint32_t(c.drive) << 8;
            board.ClearLog();
            const auto answer = SetBlock(host, c.id, {block}, 2);
            EXPECT_EQ(answer.status, c.status);
            if (c.status != ITEM_STATUS_OK) {
                EXPECT_EQ(PortWrites(board), 0u) << "nothing written";
            }
            // The item answers 18 whatever the outcome, for refused switch bytes as well as
            // accepted ones.
            EXPECT_EQ(answer.dataSize, 18u);
            EXPECT_EQ(board.SioRegister(0x0D, 0xE1), c.enableAfter);
            // The gate register belongs to chassis fan 2 alone. It is touched even when the drive
            // mode is unknown, because the switch byte itself was accepted.
            const bool gateTouched = !sys && c.status == ITEM_STATUS_OK;
            EXPECT_EQ(board.SioRegister(0x0D, 0x2C), gateTouched ? 0xF7 : 0xFF);
            if (c.pinsChange) {
                EXPECT_TRUE(TraceSeen(c.pwm ? "PWM MODE\r\n" : "DC Mode\r\n"));
                EXPECT_TRUE(board.SioPinDrives(select));
                EXPECT_EQ(board.SioPinLevel(select), c.pwm);
                EXPECT_EQ(board.SioPinDrives(drive), !c.pwm) << "released in PWM, low in DC";
                // The level is looked at only in DC, since in PWM the board no longer drives this
                // pin.
                if (!c.pwm) {
                    EXPECT_FALSE(board.SioPinLevel(drive));
                }
                EXPECT_EQ(host.Get(c.id).value, c.pwm ? 1u : 0u) << "the sense pad follows";
            } else {
                EXPECT_EQ(board.SioPinLevel(select), selectBefore);
                EXPECT_EQ(board.SioPinDrives(drive), driveDrivesBefore);
                EXPECT_TRUE(TraceLines("OemLib::").empty());
            }
            EXPECT_EQ(board.GlobalLockWord(), 0u);
            // The Super I/O must be out of configuration mode again, on the refused paths too.
            EXPECT_FALSE(board.SioConfigMode());
        });
    }
}

TEST(LowSpeedSwitch, LockHeldOrMissingBlockChangesNothing) {
    WithBoard(Default(), [](vboard::Board& board) {
        PluginHost host;
        board.SetSioRegister(0x0D, 0xE1, 0x00);
        EXPECT_EQ(SetBlock(host, kSysLowSpeed, {1}, 1).status, ITEM_STATUS_FAILED)
            << "a block shorter than its two bytes is refused";
        // Taken only after the short block was tried, so that FAILED above comes from the size and
        // INVALID below from the lock.
        board.FirmwareTakeGlobalLock(10000);
        EXPECT_EQ(SetBlock(host, kSysLowSpeed, {1}, 2).status, ITEM_STATUS_INVALID);
        EXPECT_EQ(board.SioRegister(0x0D, 0xE1), 0x00);
    });
}

// --- fan temperature sources ---

TEST(FanSource, SoftwareTemperaturesPointTheControllersAtThem) {
    WithBoard(Default(), [](vboard::Board& board) {
        PluginHost host;
        // The selector registers start with a different selector in the low five bits and with
        // some of bits 7:5 set. The write must replace the first and keep the second: 0xE1 becomes
        // 0xE0 | 0x0B = 0xEB, and 0xA1 becomes 0xAB.
        board.SetHwmRegister(0x01, 0x00, 0xE1);
        board.SetHwmRegister(0x08, 0x00, 0xA1);
        // Bit 0 of register 0x1F turns on multiple sources. It starts set in both banks and must
        // end clear, with the other bits kept: 0x81 becomes 0x80 and 0x03 becomes 0x02.
        board.SetHwmRegister(0x01, 0x1F, 0x81);
        board.SetHwmRegister(0x08, 0x1F, 0x03);
        // The block holds pairs of fan and temperature. Fan 1 stores into 0x2F of bank 0x0C and is
        // controlled by bank 0x01; fan 2 stores into 0x35 and is controlled by bank 0x08.
        EXPECT_EQ(SetBlock(host, kSioFanSource, {1, 45, 2, 50, kEnd}).status, ITEM_STATUS_OK);
        EXPECT_EQ(board.HwmRegister(0x0C, 0x2F), 45);
        EXPECT_EQ(board.HwmRegister(0x0C, 0x35), 50);
        EXPECT_EQ(board.HwmRegister(0x0C, 0x31), 0) << "the CPU header was not named";
        EXPECT_EQ(board.HwmRegister(0x01, 0x00), 0xEB) << "selector 0x0B, bits 7:5 kept";
        EXPECT_EQ(board.HwmRegister(0x08, 0x00), 0xAB);
        EXPECT_EQ(board.HwmRegister(0x01, 0x1F), 0x80);
        EXPECT_EQ(board.HwmRegister(0x08, 0x1F), 0x02);
        EXPECT_EQ(*board.SioRegister(0x07, 0x28) & 0x10, 0x10) << "the gate is set again";
        EXPECT_EQ(board.GlobalLockWord(), 0u);
        EXPECT_TRUE(TraceSeen("Fan 2 Bank = 0x8, Temperature = 50.\r\n"));
    });
}

TEST(FanSource, OddCountsWrongFansAndTheLock) {
    WithBoard(Default(), [](vboard::Board& board) {
        PluginHost host;
        board.ClearLog();
        // A fan without its temperature: traced, refused, nothing written.
        const std::vector<std::pair<std::vector<uint32_t>, uint32_t>> odd = {
            {{1, 45, 2, kEnd, 7}, 3},
            {{1, 45}, 1},  // the end of dataSize ends the block too
            {{0, 40, 1, 45, 2, kEnd}, 5},
        };
        // The number beside each block is the count of words before its end, which the trace
        // reports. An odd count is refused as a whole, so the two complete pairs in {0, 40, 1, 45,
        // 2, kEnd} are not written either.
        for (const auto& [words, count] : odd) {
            SCOPED_TRACE(count);
            vboard::ClearDebugStrings();
            // Only the row with count 1 passes a size: 4 bytes cover the first of its two words.
            // The other rows are ended by kEnd.
            const uint32_t size = count == 1 ? 4 : 0;
            EXPECT_EQ(SetBlock(host, kSioFanSource, words, size).status, ITEM_STATUS_FAILED);
            EXPECT_TRUE(
                TraceSeen("Error: Wrong input buffer size = " + std::to_string(count) + ".\r\n"));
            // The log is not cleared between rows, so this also holds for the rows before.
            EXPECT_EQ(PortWrites(board), 0u) << "nothing written";
            EXPECT_EQ(board.GlobalLockWord(), 0u);
        }

        // A fan outside the table refuses the whole block: the pairs before it are not written.
        EXPECT_EQ(SetBlock(host, kSioFanSource, {0, 60, 3, 70, 2, 80, kEnd}).status,
                  ITEM_STATUS_FAILED);
        // The register of fan 0, whose pair (0, 60) comes before the bad fan 3. It would hold 60
        // if pairs were written before the whole block was checked.
        EXPECT_EQ(board.HwmRegister(0x0C, 0x31), 0);
        EXPECT_EQ(PortWrites(board), 0u);
        EXPECT_TRUE(TraceSeen("C_FAN_SOURCE_ITEM::SetItem refused value 3 for item 04060022\r\n"));

        board.FirmwareTakeGlobalLock(10000);
        EXPECT_EQ(SetBlock(host, kSioFanSource, {1, 33, kEnd}).status, ITEM_STATUS_INVALID);
        EXPECT_EQ(board.HwmRegister(0x0C, 0x2F), 0);
        EXPECT_EQ(TraceLines("item ").back(),
                  "item 04060022 SetItem function return invalid status\r\n");
    });
}

TEST(MultiSource, SelectorsPerBank) {
    struct Case {
        // The fan, then its source ids, then kEnd.
        std::vector<uint32_t> block;
        uint8_t bank;
        // Expected low five bits of registers 0x00, 0x1D and 0x1E.
        uint8_t sel1, sel2, sel3;
        bool multi;
    };
    // Sources map to selectors: 0x06030012 to 0x1C, 0x06030015 to 0x10, 0x06030020 to 0x01, and
    // both 0x0406002C and 0x0406002D to 0x0B. Two or three sources turn multi mode on, with 0x1F
    // in the third selector when only two are named. One source, or four as in the last row, uses
    // the first source alone and leaves the other selectors as they were.
    const Case cases[] = {
        {{0, 0x06030012, 0x06030020, kEnd}, 0x02, 0x1C, 0x01, 0x1F, true},
        {{1, 0x06030015, 0x0406002C, 0x06030012, kEnd}, 0x01, 0x10, 0x0B, 0x1C, true},
        {{2, 0x06030015, kEnd}, 0x08, 0x10, 0x00, 0x00, false},
        {{1, 0x0406002D, 0x0406002C, kEnd}, 0x01, 0x0B, 0x0B, 0x1F, true},
        // five words: single
        {{2, 0x06030020, 0x06030012, 0x06030015, 0x06030020, kEnd}, 0x08, 0x01, 0x00, 0x00, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fan " << c.block[0] << " words " << c.block.size());
        WithBoard(Default(), [&](vboard::Board& board) {
            PluginHost host;
            // The three selector registers start with different high bits and an empty low part,
            // so both a lost bit and a mixed-up register show. The first row must end at 0xFC,
            // 0x41 and 0x3F.
            board.SetHwmRegister(c.bank, 0x00, 0xE0);
            board.SetHwmRegister(c.bank, 0x1D, 0x40);
            board.SetHwmRegister(c.bank, 0x1E, 0x20);
            // Starts with the multi bit opposite to the expected one, so the write has to change
            // it in both directions.
            board.SetHwmRegister(c.bank, 0x1F, c.multi ? 0x80 : 0x81);
            EXPECT_EQ(SetBlock(host, kMultiSource, c.block).status, ITEM_STATUS_OK);
            EXPECT_EQ(board.HwmRegister(c.bank, 0x00), 0xE0 | c.sel1);
            EXPECT_EQ(board.HwmRegister(c.bank, 0x1D), 0x40 | c.sel2);
            EXPECT_EQ(board.HwmRegister(c.bank, 0x1E), 0x20 | c.sel3);
            EXPECT_EQ(board.HwmRegister(c.bank, 0x1F), c.multi ? 0x81 : 0x80);
            EXPECT_EQ(*board.SioRegister(0x07, 0x28) & 0x10, 0x10);
            EXPECT_EQ(board.GlobalLockWord(), 0u);
        });
    }
}

// Blocks too short to name a source change nothing and stay OK; unknown fans and sources and
// a lock not obtained fail (range_refusal_test, failure_status_test).
TEST(MultiSource, ShortBlocksAnswerOkHavingChangedNothing) {
    WithBoard(Default(), [](vboard::Board& board) {
        PluginHost host;
        board.ClearLog();
        EXPECT_EQ(SetBlock(host, kMultiSource, {1, kEnd}).status, ITEM_STATUS_OK);
        // This block does not even name a fan, yet it is still answered OK and writes nothing.
        EXPECT_EQ(SetBlock(host, kMultiSource, {kEnd}).status, ITEM_STATUS_OK);
        EXPECT_EQ(PortWrites(board), 0u);
        EXPECT_TRUE(TraceSeen("bSourceCnt = 00000001.\r\n"));
    });
}

TEST(GpuTemperature, StoresWhatTheHostLeaves) {
    WithBoard(Default(), [](vboard::Board& board) {
        PluginHost host;
        // Until the host has stored a temperature there is nothing to report, and the get fails.
        EXPECT_EQ(host.Get(kGpuTemperature).status, ITEM_STATUS_FAILED);
        EXPECT_EQ(host.Set(kGpuTemperature, 55, 0).status, ITEM_STATUS_OK);
        EXPECT_EQ(host.Get(kGpuTemperature).value, 55u);
        board.FirmwareTakeGlobalLock(10000);
        // INVALID here does not mean the value was dropped: 61 replaces the 55 stored before and
        // is what the next get returns.
        EXPECT_EQ(host.Set(kGpuTemperature, 61, 0).status, ITEM_STATUS_INVALID);
        EXPECT_EQ(TraceLines("item ").back(),
                  "item 0406002C SetItem function return invalid status\r\n");
        EXPECT_EQ(host.Get(kGpuTemperature).value, 61u) << "the value stays stored";
    });
}

// --- sensors ---

TEST(Sensors, ConversionsOfRawReadings) {
    struct Case {
        uint32_t id;
        std::vector<std::pair<uint8_t, uint8_t>> raw;  // window register, value
        // Signed, because temperatures can be below zero. Temperatures are in tenths of a degree,
        // voltages in millivolts.
        int32_t value;
    };
    // Temperatures are signed bytes times ten: 0xF6 is -10 and gives -100. Raw 0xC1 and 0xC7 give
    // the fixed -3000, while 0xC0 and 0xC8 are still scaled, to -640 and -560. Fan speeds join a
    // high and a low byte, 0x05 and 0xDC making 1500; 164 is reported as 0 and 165 as it is.
    // Voltages scale by input: 0x7D is 125, times 96 for 12000 and times 40 for 5000, and 0x4B is
    // 75, times 16 for 1200.
    const Case cases[] = {
        {0x06030012, {{0x71, 0x2D}}, 450},
        {0x06030012, {{0x71, 0xF6}}, -100},
        {0x06030015, {{0x52, 0xC0}}, -640},
        {0x06030015, {{0x52, 0xC1}}, -3000},
        {0x06030020, {{0x10, 0xC7}}, -3000},
        {0x06030020, {{0x10, 0xC8}}, -560},
        {0x06030020, {{0x10, 0xFE}}, -20},
        {0x06040013, {{0x3C, 0x00}, {0x3D, 0xA4}}, 0},
        {0x06040050, {{0x3E, 0x00}, {0x3F, 0xA5}}, 165},
        {0x06040051, {{0x3A, 0x05}, {0x3B, 0xDC}}, 1500},
        {0x06040059, {{0x40, 0xFF}, {0x41, 0xFE}}, 65534},
        {0x06020080, {{0x04, 0x7D}}, 12000},
        {0x06020081, {{0x01, 0x7D}}, 5000},
        {0x06020011, {{0x00, 0x7D}}, 1110},
        {0x06020083, {{0x0A, 0x4B}}, 1200},
        {0x06020082, {{0x03, 0xD0}}, 3328},
    };
    WithBoard(Default(), [&](vboard::Board& board) {
        PluginHost host;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << std::hex << c.id << " " << int(c.raw[0].second));
            for (auto [reg, value] : c.raw) {
                board.InjectHwmWindow(reg, value);
            }
            const auto answer = host.Get(c.id);
            EXPECT_EQ(answer.status, ITEM_STATUS_OK);
            // The host carries the value unsigned, so it is cast back before comparing with the
            // negative rows.
            EXPECT_EQ(int32_t(answer.value), c.value);
            EXPECT_EQ(host.Set(c.id, 1, 0).status, ITEM_STATUS_NOT_SUPPORTED);
            // The cases share one board, so the fixed readings are taken away again before the
            // next case.
            for (auto [reg, value] : c.raw) {
                board.InjectHwmWindow(reg, std::nullopt);
            }
        }
    });
}

// All ones on one input is a full-scale voltage on a live chip; only a chip whose every input
// reads all ones is dead. Temperatures and tachometers have no real all-ones reading. The
// check reads the temperatures and voltages; a tachometer read without the global lock would
// fail the scenario.
TEST(Sensors, AllOnesIsAFullScaleVoltageUnlessTheWholeChipFloats) {
    // Window registers of the readings used here, tachometer bytes included. The chip check itself
    // reads only the three temperatures and five voltages.
    constexpr uint8_t kChipInputs[] = {0x71, 0x52, 0x10, 0x3C, 0x3D, 0x3E, 0x3F, 0x3A,
                                       0x3B, 0x40, 0x41, 0x00, 0x04, 0x01, 0x03, 0x0A};
    // Dead is set in the board's profile. AllInputsFloat injects 0xFF into each register above,
    // and AllButDram does the same except for the DRAM voltage at 0x0A.
    enum class Chip { Live, Dead, AllInputsFloat, AllButDram };
    struct Case {
        const char* what;
        Chip chip;
        std::vector<uint8_t> floating;  // inputs that read all ones on a live chip
        uint32_t id;
        int32_t status;
        uint32_t value;
        size_t windowReads;  // the get's reads of the window, all under the ISA mutex
        size_t holds;        // of the mutex: the chip check shares one
    };
    // A voltage at 0xFF costs its own read plus a chip check that stops at the first input with
    // another value. On a live chip that is 1 + 1 = 2 reads. On a dead one the check goes through
    // the seven other inputs, 1 + 7 = 8. It is also 8 when only DRAM answers, as that input is
    // tried last. Temperatures and tachometers fail without the check, and a reading below full
    // scale needs none.
    const Case cases[] = {
        // what, chip, inputs at all ones, item, status, value, window reads, holds
        {"core full", Chip::Live, {0x00}, 0x06020011, ITEM_STATUS_OK, 2264, 2, 2},
        {"+12V full", Chip::Live, {0x04}, 0x06020080, ITEM_STATUS_OK, 24480, 2, 2},
        {"+5V full", Chip::Live, {0x01}, 0x06020081, ITEM_STATUS_OK, 10200, 2, 2},
        {"+3.3V full", Chip::Live, {0x03}, 0x06020082, ITEM_STATUS_OK, 4080, 2, 2},
        {"DRAM full", Chip::Live, {0x0A}, 0x06020083, ITEM_STATUS_OK, 4080, 2, 2},
        {"core full, DRAM alone answers",
         Chip::AllButDram,
         {},
         0x06020011,
         ITEM_STATUS_OK,
         2264,
         8,
         2},
        {"temperature", Chip::Live, {0x71}, 0x06030012, ITEM_STATUS_FAILED, 0, 1, 1},
        {"tachometer", Chip::Live, {0x40, 0x41}, 0x06040059, ITEM_STATUS_FAILED, 0, 2, 2},
        {"core, dead chip", Chip::Dead, {}, 0x06020011, ITEM_STATUS_FAILED, 0, 8, 2},
        {"+3.3V, dead chip", Chip::Dead, {}, 0x06020082, ITEM_STATUS_FAILED, 0, 8, 2},
        {"+5V, every input", Chip::AllInputsFloat, {}, 0x06020081, ITEM_STATUS_FAILED, 0, 8, 2},
        {"core below full scale", Chip::Live, {}, 0x06020011, ITEM_STATUS_OK, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto profile = Default();
        // Has to be in the profile before WithBoard builds the board from it.
        profile["cooling"]["hwMonitorDead"] = c.chip == Chip::Dead;
        WithBoard(profile, [&](vboard::Board& board) {
            PluginHost host;
            std::vector<uint8_t> floating = c.floating;
            if (c.chip == Chip::AllInputsFloat || c.chip == Chip::AllButDram) {
                floating.assign(std::begin(kChipInputs), std::end(kChipInputs));
            }
            for (uint8_t reg : floating) {
                if (!(c.chip == Chip::AllButDram && reg == 0x0A)) {
                    board.InjectHwmWindow(reg, 0xFF);
                }
            }
            board.ClearLog();
            const auto answer = host.Get(c.id);
            EXPECT_EQ(answer.status, c.status);
            // The last row expects OK with a live reading that is not fixed, so a 0 there means
            // "do not compare". A failed get must still answer 0.
            if (c.value != 0 || c.status != ITEM_STATUS_OK) {
                EXPECT_EQ(answer.value, c.value);
            }
            // Groups the logged port accesses by the mutex hold they happened under. Accesses
            // outside a hold end up in unguarded.
            const auto a = sharedlog::Analyse(board);
            EXPECT_TRUE(a.unguarded.empty()) << "a window read outside the ISA mutex";
            size_t reads = 0;
            for (const auto& hold : a.holds) {
                EXPECT_TRUE(hold.released);
                for (const auto& e : hold.ports) {
                    EXPECT_EQ(e.kind, vboard::OpKind::PortRead) << "the window is only read";
                    EXPECT_TRUE(e.address >= 0xA00 && e.address < 0xA80) << e.address;
                    reads += 1;
                }
            }
            EXPECT_EQ(reads, c.windowReads);
            EXPECT_EQ(a.holds.size(), c.holds);
        });
    }
}

TEST(Sensors, FanSpeedHoldsTheLockAcrossItsTwoReads) {
    WithBoard(Default(), [](vboard::Board& board) {
        PluginHost host;
        board.ClearLog();
        EXPECT_EQ(host.Get(0x06040051).status, ITEM_STATUS_OK);
        const auto log = board.Log();
        // The address of the lock word's table, used to recognise lock traffic in the log.
        const uint64_t facs = board.FacsAddress();
        std::vector<size_t> lockMaps;
        size_t high = 0;
        size_t low = 0;
        for (size_t i = 0; i < log.size(); ++i) {
            // A mapping counts as an access to the lock when its range covers that address,
            // wherever the range starts.
            if (log[i].kind == vboard::OpKind::Map && log[i].address <= facs &&
                facs < log[i].address + log[i].width) {
                lockMaps.push_back(i);
            }
            // Port 0xA3A is window register 0x3A, the high byte of chassis fan 1's speed, and
            // 0xA3B is the low byte.
            if (log[i].kind == vboard::OpKind::PortRead && log[i].address == 0xA3A) {
                high = i;
            }
            if (log[i].kind == vboard::OpKind::PortRead && log[i].address == 0xA3B) {
                low = i;
            }
        }
        // The high byte is read first. The lock must be taken before it and given back after the
        // low byte, so the two halves of one speed stay together.
        ASSERT_GT(low, high);
        ASSERT_GE(lockMaps.size(), 2u) << "acquire and release reach the lock word";
        EXPECT_LT(lockMaps.front(), high);
        EXPECT_GT(lockMaps.back(), low);
        for (size_t i : lockMaps) {
            EXPECT_FALSE(i > high && i < low) << "the lock word is not touched between the reads";
        }
        // The other half of the rule: with the lock held elsewhere, the get must give up before
        // touching any window port.
        board.FirmwareTakeGlobalLock(10000);
        board.ClearLog();
        EXPECT_EQ(host.Get(0x06040051).status, ITEM_STATUS_INVALID);
        for (const auto& e : board.Log()) {
            EXPECT_FALSE(e.kind == vboard::OpKind::PortRead && e.address >= 0xA00 &&
                         e.address < 0xA80)
                << "no reading without the lock";
        }
    });
}

TEST(Sensors, DescriptorsFollowTheFirmwareSettings) {
    struct Case {
        uint8_t limit;
        // With a usable limit the default is ten times it, the upper limit 300 more, and the count
        // runs from the minimum of 350 to the default in steps of one. A limit of 90 gives 900,
        // 1200 and 900 - 350 + 1 = 551. The static row counts up to its upper limit instead: 1050
        // - 350 + 1 = 701.
        int32_t defaultValue, upperLimit, count;
    };
    // Below 35 degC (0 included: what an unreadable variable gives) the static row stays.
    const Case limits[] = {{90, 900, 1200, 551},
                           {35, 350, 650, 1},
                           {34, 750, 1050, 701},
                           {0, 750, 1050, 701},
                           {100, 1000, 1300, 651}};
    for (const Case& c : limits) {
        SCOPED_TRACE(int(c.limit));
        WithBoard(
            Default(),
            [&](vboard::Board&) {
                PluginHost host;
                const ItemDescriptor d = host.Describe(size_t(host.IndexOf(0x06030012)));
                EXPECT_EQ(d.defaultValue, c.defaultValue);
                EXPECT_EQ(d.upperLimit, c.upperLimit);
                EXPECT_EQ(d.count, c.count);
                EXPECT_EQ(d.minimum, 350u);
                EXPECT_EQ(d.flags, ITEM_FLAG_READ_ONLY);
            },
            [&](vboard::Board& board) {
                SetVariableByte(
                    board, "CpuTempMaxLimit",
                    {0x4034591C, 0x48EA, 0x4CDC, {0x86, 0x4F, 0xE7, 0xCB, 0x61, 0xCF, 0xD0, 0xF2}},
                    0, c.limit);
            });
    }
    // Speed low limits and absent chassis fans.
    struct FanCase {
        const char* variant;
        uint32_t id;
        uint32_t minimum;
        bool hidden;
    };
    // The low limits reach each fan's minimum separately, and 0 is a valid minimum. An absent
    // chassis fan 2 hides only its own item and keeps the minimum of 300.
    const FanCase fans[] = {
        {"fan-low-limits", 0x06040013, 0, false},
        {"fan-low-limits", 0x06040050, 0, false},
        {"fan-low-limits", 0x06040051, 500, false},
        {"fan-low-limits", 0x06040059, 1000, false},
        {"chassis-fan-2-absent", 0x06040059, 300, true},
        {"chassis-fan-2-absent", 0x06040051, 300, false},
    };
    for (const FanCase& c : fans) {
        SCOPED_TRACE(testing::Message() << c.variant << " " << std::hex << c.id);
        WithBoard(Variant(c.variant), [&](vboard::Board&) {
            PluginHost host;
            const ItemDescriptor d = host.Describe(size_t(host.IndexOf(c.id)));
            EXPECT_EQ(d.minimum, c.minimum);
            // Only the minimum follows the firmware setting. The lower limit and the count are the
            // same in each row.
            EXPECT_EQ(d.lowerLimit, 200);
            EXPECT_EQ(d.count, 7001);
            EXPECT_EQ((d.flags & ITEM_FLAG_HIDDEN) != 0, c.hidden);
        });
    }
}

TEST(Sensors, ReadingsArePlausibleAndMoveOnTheBoardClock) {
    WithBoard(Variant("chassis-fan-2-absent"), [](vboard::Board& board) {
        PluginHost host;
        std::vector<uint32_t> cpu;
        for (int i = 0; i < 4; ++i) {
            const int32_t t = int32_t(host.Get(0x06030012).value);
            // Tenths of a degree, so between 20 and 100 degC. The 12 V bounds further down are
            // millivolts, 5 percent either side of 12000.
            EXPECT_GT(t, 200);
            EXPECT_LT(t, 1000);
            cpu.push_back(uint32_t(t));
            const uint32_t fan = host.Get(0x06040013).value;
            EXPECT_GT(fan, 300u);
            EXPECT_LT(fan, 7200u);
            EXPECT_EQ(host.Get(0x06040059).value, 0u) << "no fan on the header";
            const uint32_t v12 = host.Get(0x06020080).value;
            EXPECT_GT(v12, 11400u);
            EXPECT_LT(v12, 12600u);
            // Moves the board's own clock by three seconds between rounds, so nothing waits in
            // real time.
            board.AdvanceUs(3'000'000);
        }
        EXPECT_NE(std::minmax_element(cpu.begin(), cpu.end()).first,
                  std::minmax_element(cpu.begin(), cpu.end()).second)
            << "the temperature moves with the load";
    });
}

TEST(Sensors, FansFollowTheirControllersSources) {
    WithBoard(Default(), [](vboard::Board&) {
        PluginHost host;
        // Fan 1 in the block is the chassis fan that item 0x06040051 measures. Both sets are
        // asserted, because the two speeds can only be compared if both temperatures reached the
        // controller.
        ASSERT_EQ(SetBlock(host, kSioFanSource, {1, 20, kEnd}).status, ITEM_STATUS_OK);
        const uint32_t cool = host.Get(0x06040051).value;
        ASSERT_EQ(SetBlock(host, kSioFanSource, {1, 90, kEnd}).status, ITEM_STATUS_OK);
        const uint32_t hot = host.Get(0x06040051).value;
        EXPECT_GT(hot, cool + 500) << "chassis fan 1 speeds up with its software temperature";
    });
}

// --- watchdog ---

TEST(Watchdog, ArmAndDisarm) {
    struct Case {
        uint32_t value;
        // Expected contents of 0xF0 in device 0x0D, then 0x30 and 0xF9 in device 0x08.
        uint8_t mode, activation, count;
    };
    // Arming sets bit 3 of the mode register and disarming clears it; both clear bit 4, so 0xF1
    // becomes 0xE9 or 0xE1. Bit 4 of the activation register is on while armed, and 0 turns 0x12
    // into 0x02. The value goes into the count register unchanged, up to 255.
    const Case cases[] = {{30, 0xE9, 0x12, 30}, {0, 0xE1, 0x02, 0}, {255, 0xE9, 0x12, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        WithBoard(Default(), [&](vboard::Board& board) {
            PluginHost host;
            // The starting bytes carry bits that are not the watchdog's, such as bit 1 of the
            // activation register, which must survive both arming and disarming.
            board.SetSioRegister(0x0D, 0xF0, 0xF1);
            board.SetSioRegister(0x08, 0x30, 0x12);
            board.ClearLog();
            EXPECT_EQ(host.Set(kWatchdog, c.value, 0).status, ITEM_STATUS_OK);
            EXPECT_EQ(board.SioRegister(0x0D, 0xF0), c.mode);
            EXPECT_EQ(board.SioRegister(0x08, 0x30), c.activation);
            EXPECT_EQ(board.SioRegister(0x08, 0xF9), c.count);
            // 33 writes in total, the same for arming and disarming, so disarming goes through the
            // count register too.
            EXPECT_EQ(PortWrites(board), 2u * 6u + 3u * 7u)
                << "two read sequences of six writes, three write sequences of seven";
            EXPECT_EQ(host.Get(kWatchdog).status, ITEM_STATUS_NOT_SUPPORTED);
        });
    }
}

}  // namespace
