// The devices the firmware shares under the ACPI global lock: while the firmware holds the lock
// its accesses land between the OS's (wrong bank, a tachometer low byte from another pair, a
// regulator value written back over the OS's), it honours the SMBus in-use flag, and only the
// OS accesses of locked sequences made without the lock are logged.
#include <atomic>
#include <functional>

#include "tests/sim/board_fixture.h"

namespace simtest {
namespace {

// Ports and registers of the default board, as the hardware contract states them.
constexpr uint16_t kSioIndex = 0x2E;
constexpr uint16_t kSioData = 0x2F;
constexpr uint16_t kHwmIndex = 0x295;
constexpr uint16_t kHwmData = 0x296;
constexpr uint8_t kHwmBankSelect = 0x4E;
constexpr uint16_t kWindow = 0xA00;
constexpr uint16_t kSmbus = 0xEFA0;
constexpr uint8_t kRegulator = 0x20;
constexpr uint32_t kOwned = 2;

class LockDevicesTest : public BoardTest {
protected:
    // The OS's compare-exchange on the FACS word.
    bool Exchange(uint32_t from, uint32_t to) {
        uintptr_t handle = 0;
        auto* word =
            static_cast<uint32_t*>(MapPhysToLin(uintptr_t(board_->FacsAddress() + 16), 4, &handle));
        EXPECT_NE(word, nullptr);
        const bool done = std::atomic_ref<uint32_t>(*word).compare_exchange_strong(from, to);
        UnmapPhysicalMemory(handle, word);
        return done;
    }
    static uint8_t HwmRead(uint8_t bank, uint8_t reg) {
        Out8(kHwmIndex, kHwmBankSelect);
        Out8(kHwmData, bank);
        Out8(kHwmIndex, reg);
        return uint8_t(In(kHwmData, 1));
    }
    static uint8_t SioRead(uint8_t device, uint8_t reg) {
        Out8(kSioIndex, 0x87);
        Out8(kSioIndex, 0x87);
        Out8(kSioIndex, 0x07);
        Out8(kSioData, device);
        Out8(kSioIndex, reg);
        const uint8_t value = uint8_t(In(kSioData, 1));
        Out8(kSioIndex, 0xAA);
        return value;
    }
    // One byte-data read as the product runs it (in-use flag taken and given back).
    static uint8_t SmbusRead(uint8_t address, uint8_t reg) {
        while ((In(kSmbus, 1) & 0x40) != 0) {
            Sleep(1);
        }
        Out8(kSmbus, 0xBF);
        Out8(kSmbus + 3, reg);
        Out8(kSmbus + 4, uint8_t(address << 1 | 1));
        Out8(kSmbus + 2, 0x08);
        Out8(kSmbus + 2, 0x48);
        for (int i = 0; i < 0x6000 && (In(kSmbus, 1) & 0x9E) == 0; ++i) {
            In(0xED, 1);
        }
        const uint8_t value = uint8_t(In(kSmbus + 5, 1));
        Out8(kSmbus, 0xBF);
        Out8(kSmbus, 0x40);
        return value;
    }
    size_t Violations() const { return board_->LockViolations().size(); }
    bool LastViolationIs(const std::string& resource) const {
        const auto v = board_->LockViolations();
        return !v.empty() && v.back().rfind(resource + ":", 0) == 0;
    }
};

TEST_F(LockDevicesTest, FirmwareAtWorkMovesTheBankAndTheTachometerLatch) {
    board_->SetHwmRegister(0x0C, 0x2F, 45);
    board_->InjectHwmWindow(0x3C, 0x05);
    board_->InjectHwmWindow(0x3D, 0xDC);
    board_->InjectHwmWindow(0x41, 0x10);

    board_->FirmwareTakeGlobalLock(10);
    EXPECT_NE(HwmRead(0x0C, 0x2F), 45) << "the firmware selected its own bank in between";
    EXPECT_TRUE(LastViolationIs("fan source"));
    EXPECT_EQ(In(kWindow + 0x3D, 1), 0x10u) << "the latch holds the firmware's last pair";
    EXPECT_TRUE(LastViolationIs("fan speed"));
    EXPECT_NE(board_->HwmRegister(0x0C, kHwmBankSelect) & 0x0F, 0x0C);

    board_->AdvanceUs(10000);
    const size_t before = Violations();
    ASSERT_TRUE(Exchange(0, kOwned));
    EXPECT_EQ(HwmRead(0x0C, 0x2F), 45);
    EXPECT_EQ(In(kWindow + 0x3C, 1), 0x05u);
    EXPECT_EQ(In(kWindow + 0x3D, 1), 0xDCu);
    ASSERT_TRUE(Exchange(kOwned, 0));
    EXPECT_EQ(Violations(), before) << "the OS owned the lock";
}

TEST_F(LockDevicesTest, FirmwareWritesBackItsRegulatorValuesWhenTheInUseFlagIsFree) {
    board_->SetSmbusRegister(kRegulator, 0x0D, 0xEE);
    board_->FirmwareTakeGlobalLock(1);
    board_->SetSmbusRegister(kRegulator, 0x0D, 0x66);  // changed while the firmware holds it
    board_->HoldSmbusInUse(3000);
    board_->AdvanceUs(1500);
    EXPECT_EQ(board_->GlobalLockWord(), kOwned) << "the firmware waits for the in-use flag";
    board_->AdvanceUs(2000);
    EXPECT_EQ(board_->GlobalLockWord(), 0u);
    EXPECT_EQ(board_->SmbusRegister(kRegulator, 0x0D), 0xEE) << "the change in between is lost";
    EXPECT_EQ(board_->SmbusHost().collisions, 0u);
}

TEST_F(LockDevicesTest, FirmwareLeavesTheRegulatorAloneWhileAnotherOwnerHasTheBus) {
    board_->HoldSmbusInUse(5000);
    board_->FirmwareTakeGlobalLock(1);
    board_->SetSmbusRegister(kRegulator, 0x0D, 0x44);
    board_->AdvanceUs(2000);
    EXPECT_EQ(board_->GlobalLockWord(), 0u) << "released on time";
    EXPECT_EQ(board_->SmbusRegister(kRegulator, 0x0D), 0x44);
}

// Accesses of locked sequences are logged without the lock and never with it; accesses of
// sequences that take no lock (watchdog, temperatures, the voltage items' registers, other
// GPIO groups) are never logged.
TEST_F(LockDevicesTest, OnlyLockedSequencesAreWatched) {
    struct Case {
        const char* what;
        std::function<void()> access;
        const char* resource;  // null: not watched
    };
    const Case cases[] = {
        {"low-speed enable", [] { SioRead(0x0D, 0xE1); }, "fan control"},
        {"aux1 mode (global)", [] { SioRead(0x0D, 0x2C); }, "fan control"},
        {"header pins group 5", [] { SioRead(0x09, 0xF5); }, "fan control"},
        {"header pins group 2", [] { SioRead(0x09, 0xE0); }, "fan control"},
        {"update gate (global)", [] { SioRead(0x07, 0x28); }, "fan source"},
        {"fan controller bank", [] { HwmRead(0x02, 0x00); }, "fan source"},
        {"tachometer", [] { In(kWindow + 0x3C, 1); }, "fan speed"},
        {"load-line", [] { SmbusRead(kRegulator, 0x0D); }, "regulator settings"},
        {"graphics load-line", [] { SmbusRead(kRegulator, 0x2E); }, "regulator settings"},
        {"power phase", [] { SmbusRead(kRegulator, 0x0B); }, "regulator settings"},
        {"watchdog mode", [] { SioRead(0x0D, 0xF0); }, nullptr},
        {"other GPIO group", [] { SioRead(0x09, 0xE5); }, nullptr},
        {"CPU temperature", [] { In(kWindow + 0x71, 1); }, nullptr},
        {"+12 V", [] { In(kWindow + 0x04, 1); }, nullptr},
        {"core voltage code", [] { SmbusRead(kRegulator, 0x14); }, nullptr},
        {"core mode register", [] { SmbusRead(kRegulator, 0x1D); }, nullptr},
        {"core offset", [] { SmbusRead(kRegulator, 0x07); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = Violations();
        c.access();
        if (c.resource != nullptr) {
            EXPECT_GT(Violations(), before);
            EXPECT_TRUE(LastViolationIs(c.resource)) << board_->LockViolations().back();
        } else {
            EXPECT_EQ(Violations(), before);
        }
        ASSERT_TRUE(Exchange(0, kOwned));
        const size_t owned = Violations();
        c.access();
        EXPECT_EQ(Violations(), owned) << "with the lock";
        ASSERT_TRUE(Exchange(kOwned, 0));
    }
}

}  // namespace
}  // namespace simtest
