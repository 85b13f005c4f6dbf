// The items that share devices with the firmware under the ACPI global lock, run while the
// firmware uses those devices: it holds the lock when the item starts, it takes the lock word
// between the item's read and its exchange, or it asks for the lock while the item holds it.
// Each item must wait its turn, see its own bank and tachometer bytes, keep its regulator
// values, and signal its release to a waiting firmware.
#include <functional>

#include <gtest/gtest.h>

#include "tests/plugin/test_board.h"
#include "tests/support/plugin_host.h"
#include "tests/support/scenario.h"

namespace {

using scenario::WithBoard;

constexpr uint32_t kCpuFanSpeed = 0x06040013;
constexpr uint32_t kSioFanSource = 0x04060022;
constexpr uint32_t kSysLowSpeed = 0x040D007D;
constexpr uint32_t kMultiSource = 0x040D002B;
constexpr uint32_t kPackageTemperature = 0x06030015;
constexpr uint32_t kCpuLoadLine = 0x0E080020;
constexpr uint32_t kEnd = 0xFFFFFFFF;

// Board facts the cases check, as the hardware contract states them.
constexpr uint8_t kCpuTachHigh = 0x3C;
constexpr uint8_t kCpuTachLow = 0x3D;
constexpr uint8_t kChassis2TachLow = 0x41;  // the last pair the firmware reads
constexpr uint8_t kSoftwareTempBank = 0x0C;
constexpr uint8_t kChassis1Bank = 0x01;
constexpr uint8_t kChassis1SoftwareTemp = 0x2F;
constexpr uint8_t kSelectorSoftware = 0x0B;
constexpr uint8_t kChassis2Bank = 0x08;
constexpr uint8_t kSelectorPackage = 0x10;
constexpr uint8_t kRegulator = 0x20;
constexpr uint8_t kLoadLineCodeLevel5 = 0x66;

int32_t SetBlock(const PluginHost& host, uint32_t id, std::vector<uint32_t> words,
                 uint32_t dataSize = 0) {
    ItemStatus s = {};
    s.status = 0x5A5A;
    s.dataSize = dataSize != 0 ? dataSize : uint32_t(words.size() * 4);
    s.data = words.data();
    reinterpret_cast<StatusCallback>(host.At(size_t(host.IndexOf(id))).set)(&s);
    return s.status;
}

// One locked item sequence and what it must leave on the board.
struct LockedCase {
    const char* what;
    std::function<void(const PluginHost&, vboard::Board&)> run;
};

void PrepareDevices(vboard::Board& board) {
    // Distinct tachometer bytes, so a low byte taken from another pair shows.
    board.InjectHwmWindow(kCpuTachHigh, 0x05);
    board.InjectHwmWindow(kCpuTachLow, 0xDC);
    board.InjectHwmWindow(kChassis2TachLow, 0x10);
}

const LockedCase kCases[] = {
    {"fan speed",
     [](const PluginHost& host, vboard::Board&) {
         const auto answer = host.Get(kCpuFanSpeed);
         EXPECT_EQ(answer.status, ITEM_STATUS_OK);
         EXPECT_EQ(answer.value, 1500u) << "0x05DC read as one pair";
     }},
    {"fan source",
     [](const PluginHost& host, vboard::Board& board) {
         EXPECT_EQ(SetBlock(host, kSioFanSource, {1, 45, kEnd}), ITEM_STATUS_OK);
         EXPECT_EQ(board.HwmRegister(kSoftwareTempBank, kChassis1SoftwareTemp), 45);
         EXPECT_EQ(board.HwmRegister(kChassis1Bank, 0x00) & 0x1F, kSelectorSoftware);
     }},
    {"multi source",
     [](const PluginHost& host, vboard::Board& board) {
         EXPECT_EQ(SetBlock(host, kMultiSource, {2, kPackageTemperature, kEnd}), ITEM_STATUS_OK);
         EXPECT_EQ(board.HwmRegister(kChassis2Bank, 0x00) & 0x1F, kSelectorPackage);
         EXPECT_EQ(board.HwmRegister(kChassis2Bank, 0x1F) & 0x01, 0);
     }},
    {"fan control",
     [](const PluginHost& host, vboard::Board& board) {
         // Bytes (1, 0): the low-speed switch on, in a word as the host passes it.
         EXPECT_EQ(SetBlock(host, kSysLowSpeed, {0x0001}, 2), ITEM_STATUS_OK);
         EXPECT_EQ(board.SioRegister(0x0D, 0xE1).value_or(0) & 0x01, 0x01);
     }},
    {"regulator settings",
     [](const PluginHost& host, vboard::Board& board) {
         EXPECT_EQ(host.Set(kCpuLoadLine, 4, 0).status, ITEM_STATUS_OK);
         board.AdvanceUs(50000);  // past any firmware hold that began meanwhile
         EXPECT_EQ(board.SmbusRegister(kRegulator, 0x0D), kLoadLineCodeLevel5);
         EXPECT_EQ(board.SmbusRegister(kRegulator, 0x0E), kLoadLineCodeLevel5);
     }},
};

nlohmann::ordered_json WithFirmwareLock(const char* key, uint32_t every) {
    nlohmann::ordered_json profile = testboard::Default();
    profile["firmwareLock"][key] = every;
    return profile;
}

// The firmware holds the lock and works on the devices when the item starts: the item waits for
// its release and then finds its own bank, pair and regulator values.
TEST(GlobalLockSharing, ItemsWaitForTheFirmwareThatHoldsTheLock) {
    for (const LockedCase& c : kCases) {
        SCOPED_TRACE(c.what);
        WithBoard(testboard::Default(), [&](vboard::Board& board) {
            PluginHost host;
            PrepareDevices(board);
            board.FirmwareTakeGlobalLock(20);
            c.run(host, board);
            const auto agent = board.LockAgent();
            EXPECT_EQ(agent.acquisitions, 1u);
            EXPECT_FALSE(agent.waitingForRelease);
        });
    }
}

// The firmware takes the lock word between each acquire's read and its exchange: only an
// exchange that is atomic, and retried, gives the item the lock.
TEST(GlobalLockSharing, ItemsTakeTheLockWhileTheFirmwareChurnsTheWord) {
    for (const LockedCase& c : kCases) {
        SCOPED_TRACE(c.what);
        WithBoard(WithFirmwareLock("churnEvery", 1), [&](vboard::Board& board) {
            PluginHost host;
            PrepareDevices(board);
            const uint32_t before = board.LockAgent().churns;
            c.run(host, board);
            EXPECT_GT(board.LockAgent().churns, before) << "the firmware came in between";
        });
    }
}

// The firmware asks for the lock as soon as the item has taken it: the item's release must
// signal it, and the firmware then takes its turn.
TEST(GlobalLockSharing, ItemReleaseSignalsTheFirmwareThatWaits) {
    for (const LockedCase& c : kCases) {
        SCOPED_TRACE(c.what);
        WithBoard(WithFirmwareLock("contendEvery", 1), [&](vboard::Board& board) {
            PluginHost host;
            PrepareDevices(board);
            const auto before = board.LockAgent();
            c.run(host, board);
            board.AdvanceUs(50000);
            const auto after = board.LockAgent();
            EXPECT_GT(after.pendingSeen, before.pendingSeen) << "the firmware asked";
            EXPECT_GT(after.releaseSignals, before.releaseSignals);
            EXPECT_GT(after.acquisitions, before.acquisitions) << "and got its turn";
            EXPECT_FALSE(after.waitingForRelease);
            EXPECT_EQ(board.GlobalLockWord(), 0u);
        });
    }
}

}  // namespace
