// The SMBus host controller and the regulator controllers behind it, driven through port I/O
// with the byte-data sequence the product runs.
#include "sim/vboard/smbus_host.h"
#include "sim/vboard/vr_controller.h"
#include "tests/sim/board_fixture.h"

namespace simtest {
namespace {

using namespace vboard;

constexpr uint16_t kBase = 0xEFA0;  // register 0x20 of 0:31.4 on the default board
constexpr uint8_t kDoneOrError =
    kSmbStsInterrupt | kSmbStsDeviceError | kSmbStsBusError | kSmbStsFailed | kSmbStsByteDone;

class SmbusHostTest : public BoardTest {
protected:
    static uint8_t Status() { return uint8_t(In(kBase + kSmbHostStatus, 1)); }
    static void Out(uint16_t offset, uint8_t value) { Out8(uint16_t(kBase + offset), value); }

    struct Outcome {
        uint8_t finalStatus;  // status once the completion wait ended
        uint8_t data;
        uint32_t delayReads;  // reads of port 0xED spent waiting
    };
    // Take the flag, clear status, set up, start, wait with port 0xED reads, clear, release.
    Outcome Transfer(uint8_t address, uint8_t reg, bool read, uint8_t value = 0) {
        EXPECT_EQ(Status() & kSmbStsInUse, 0) << "the flag was free";
        Status();
        Out(kSmbHostStatus, kSmbStsWriteOneToClear);
        Out(kSmbHostCommand, reg);
        Out(kSmbTransmitAddress, uint8_t(address << 1 | (read ? kSmbAddressRead : 0)));
        if (!read) {
            Out(kSmbHostData0, value);
        }
        const uint8_t protocol = kSmbProtocolByteData << kSmbCtlProtocolShift;
        Out(kSmbHostControl, protocol);
        Out(kSmbHostControl, protocol | kSmbCtlStart);
        Outcome outcome{};
        for (; outcome.delayReads < 0x6000; ++outcome.delayReads) {
            In(0xED, 1);
            outcome.finalStatus = Status();
            if ((outcome.finalStatus & kDoneOrError) != 0) {
                break;
            }
        }
        outcome.data = uint8_t(In(kBase + kSmbHostData0, 1));
        Out(kSmbHostStatus, kSmbStsWriteOneToClear);
        Out(kSmbAuxControl, uint8_t(In(kBase + kSmbAuxControl, 1) & ~1u));
        Out(kSmbHostStatus, kSmbStsInUse);
        return outcome;
    }
};

TEST_F(SmbusHostTest, ByteDataReadAndWriteReachTheRegulatorController) {
    const uint64_t start = board_->NowUs();
    const Outcome r = Transfer(kVrControllerAddress, kVrCoreValue, true);
    EXPECT_EQ(r.finalStatus & (kDoneOrError | kSmbStsHostBusy), kSmbStsInterrupt);
    EXPECT_EQ(r.data, 0xBF) << "code 191, 1200 mV";
    // The transfer takes its bus time, spent one microsecond a delay-port read.
    EXPECT_GE(r.delayReads, 390u);
    EXPECT_LT(r.delayReads, 0x6000u);
    EXPECT_GE(board_->NowUs() - start, 400u);

    Transfer(kMiscRailAddress, kMiscDram, false, 0x04);
    EXPECT_EQ(board_->SmbusRegister(kMiscRailAddress, kMiscDram), 0x04);
    EXPECT_EQ(Board::Create(board_->SaveState())->SmbusRegister(kMiscRailAddress, kMiscDram), 0x04);

    const auto log = board_->SmbusLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].address, kVrControllerAddress);
    EXPECT_TRUE(log[0].read);
    EXPECT_EQ(log[0].protocol, kSmbProtocolByteData);
    EXPECT_EQ(log[0].command, kVrCoreValue);
    EXPECT_EQ(log[0].data, 0xBF);
    EXPECT_TRUE(log[0].acknowledged);
    EXPECT_FALSE(log[1].read);
    EXPECT_EQ(log[1].data, 0x04);

    const SmbusHostState host = board_->SmbusHost();
    EXPECT_EQ(host.status, 0) << "status cleared and the flag released";
    EXPECT_FALSE(host.inUse);
}

TEST_F(SmbusHostTest, ModeStrapIgnoresBusWrites) {
    Transfer(kVrControllerAddress, kVrCoreMode1, false, 0x00);
    EXPECT_EQ(board_->SmbusRegister(kVrControllerAddress, kVrCoreMode1), kVrMode1AbsoluteStrap);
    Transfer(kVrControllerAddress, kVrCoreMode1, false, 0xFF);
    EXPECT_EQ(board_->SmbusRegister(kVrControllerAddress, kVrCoreMode1), 0xFF);

    UseVariant("vr-offset-mode");
    EXPECT_EQ(Transfer(kVrControllerAddress, kVrCoreMode1, true).data & kVrMode1AbsoluteStrap, 0);
    EXPECT_EQ(Transfer(kVrControllerAddress, kVrCoreMode2, true).data, kVrMode2OffsetEnable);
}

TEST_F(SmbusHostTest, UnansweredTransfersEndWithADeviceError) {
    struct Case {
        const char* name;
        uint8_t address;
        uint8_t reg;
        bool read;
        bool switchedOff;
    };
    const Case cases[] = {
        {"no device at the address", 0x2C, 0x00, true, false},
        {"register the controller lacks", kVrControllerAddress, 0x90, true, false},
        {"write to a missing register", kMiscRailAddress, 0x04, false, false},
        {"device switched off", kMiscRailAddress, kMiscDram, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Use(Board::DefaultProfile());
        board_->SetSmbusDevicePresent(c.address, !c.switchedOff);
        Out(kSmbHostData0, 0x5A);  // stays, nothing is read
        const Outcome r = Transfer(c.address, c.reg, c.read, 0x11);
        EXPECT_EQ(r.finalStatus & kDoneOrError, kSmbStsDeviceError);
        EXPECT_EQ(r.data, c.read ? 0x5A : 0x11);
        EXPECT_FALSE(board_->SmbusLog().back().acknowledged);
        EXPECT_EQ(board_->SmbusHost().status, 0);
    }
}

// A device with a number of accepted writes refuses every write after them (reads go on), and
// a saved board keeps the count that is left.
TEST_F(SmbusHostTest, DeviceStopsTakingWritesAfterItsAcceptedWrites) {
    auto profile = Board::DefaultProfile();
    for (auto& device : profile["smbus"]["devices"]) {
        if (device["address"] == "0x10") {
            device["acceptedWrites"] = 2;
        }
    }
    Use(profile);
    EXPECT_EQ(Transfer(kMiscRailAddress, kMiscDram, false, 0x01).finalStatus & kDoneOrError,
              kSmbStsInterrupt);
    EXPECT_EQ(board_->SaveState()["smbus"]["devices"][1]["acceptedWrites"], 1);
    EXPECT_EQ(Transfer(kMiscRailAddress, kMiscCpuInput, false, 0x02).finalStatus & kDoneOrError,
              kSmbStsInterrupt);
    EXPECT_EQ(Transfer(kMiscRailAddress, kMiscDram, false, 0x03).finalStatus & kDoneOrError,
              kSmbStsDeviceError);
    EXPECT_EQ(board_->SmbusRegister(kMiscRailAddress, kMiscDram), 0x01);
    const Outcome read = Transfer(kMiscRailAddress, kMiscDram, true);
    EXPECT_EQ(read.finalStatus & kDoneOrError, kSmbStsInterrupt);
    EXPECT_EQ(read.data, 0x01);
    EXPECT_EQ(Transfer(kVrControllerAddress, 0x14, false, 0x50).finalStatus & kDoneOrError,
              kSmbStsInterrupt)
        << "the other device has no limit";
}

TEST_F(SmbusHostTest, InUseFlagIsASemaphore) {
    EXPECT_EQ(Status() & kSmbStsInUse, 0) << "the first reader finds it clear";
    EXPECT_NE(Status() & kSmbStsInUse, 0) << "and has taken it";
    Out(kSmbHostStatus, kSmbStsInterrupt);  // another bit: the flag stays
    EXPECT_TRUE(board_->SmbusHost().inUse);
    Out(kSmbHostStatus, kSmbStsInUse);
    EXPECT_FALSE(board_->SmbusHost().inUse);

    // Another owner for 5 ms: every read finds the flag set until it gives it back.
    board_->HoldSmbusInUse(5000);
    EXPECT_NE(Status() & kSmbStsInUse, 0);
    board_->AdvanceUs(4999);
    EXPECT_NE(Status() & kSmbStsInUse, 0);
    board_->AdvanceUs(1);
    EXPECT_EQ(Status() & kSmbStsInUse, 0);
    EXPECT_EQ(board_->SmbusHost().foreignReleases, 0u);

    // Releasing a flag someone else holds works on real hardware too; the board counts it.
    Out(kSmbHostStatus, kSmbStsInUse);
    board_->HoldSmbusInUse(5000);
    Out(kSmbHostStatus, kSmbStsInUse);
    EXPECT_EQ(board_->SmbusHost().foreignReleases, 1u);
}

TEST_F(SmbusHostTest, StatusBitsClearOnlyWhereOneIsWrittenAndBusyIsReadOnly) {
    Status();  // take the flag
    Out(kSmbHostCommand, kVrCoreValue);
    Out(kSmbTransmitAddress, uint8_t(kVrControllerAddress << 1 | kSmbAddressRead));
    Out(kSmbHostControl, kSmbProtocolByteData << kSmbCtlProtocolShift | kSmbCtlStart);
    EXPECT_EQ(In(kBase + kSmbHostControl, 1) & kSmbCtlStart, 0u) << "start reads 0";
    Out(kSmbHostStatus, 0xFF & ~kSmbStsInUse);
    EXPECT_NE(Status() & kSmbStsHostBusy, 0) << "busy is not cleared by software";
    Out(kSmbHostCommand, 0x00);  // ignored while the transfer runs
    board_->AdvanceUs(400);
    EXPECT_EQ(Status() & (kSmbStsHostBusy | kSmbStsInterrupt), kSmbStsInterrupt);
    EXPECT_EQ(board_->SmbusLog().back().command, kVrCoreValue);
    Out(kSmbHostStatus, kSmbStsDeviceError);
    EXPECT_NE(Status() & kSmbStsInterrupt, 0);
    Out(kSmbHostStatus, kSmbStsInterrupt);
    EXPECT_EQ(Status() & kSmbStsInterrupt, 0);
}

}  // namespace
}  // namespace simtest

namespace simtest {
namespace {

using namespace vboard;

class SmbusRefusalTest : public SmbusHostTest {};

// Another master holds the flag; software that starts anyway drives the bus over its transfer.
TEST_F(SmbusRefusalTest, AStartWhileAnotherOwnerHoldsTheFlagCollides) {
    board_->HoldSmbusInUse(5000);
    for (const bool read : {true, false}) {
        SCOPED_TRACE(read);
        Out(kSmbHostCommand, kVrCoreValue);
        Out(kSmbTransmitAddress, uint8_t(kVrControllerAddress << 1 | (read ? kSmbAddressRead : 0)));
        Out(kSmbHostData0, 0x11);
        Out(kSmbHostControl, kSmbProtocolByteData << kSmbCtlProtocolShift | kSmbCtlStart);
        board_->AdvanceUs(400);
        const uint8_t status = Status();
        EXPECT_NE(status & kSmbStsBusError, 0) << "the collision ends in a bus error";
        EXPECT_EQ(status & kSmbStsInterrupt, 0) << "not a completed transfer";
        ASSERT_FALSE(board_->SmbusLog().empty());
        EXPECT_TRUE(board_->SmbusLog().back().inUseByOther);
        EXPECT_FALSE(board_->SmbusLog().back().acknowledged);
        Out(kSmbHostStatus, kSmbStsWriteOneToClear);
    }
    EXPECT_EQ(board_->SmbusHost().collisions, 2u) << "the other owner's transfers broke too";
    board_->AdvanceUs(5000);
    const Outcome after = Transfer(kVrControllerAddress, kVrCoreValue, true);
    EXPECT_EQ(after.data, 0xBF) << "the colliding write did not reach the register";
    EXPECT_EQ(board_->SmbusHost().collisions, 2u) << "a transfer after the hold is clean";
}

// The PEC append bit left set by an earlier owner: the devices on this bus do no packet error
// checking and refuse every transfer until it is cleared; the buffer-enable bit is harmless.
TEST_F(SmbusRefusalTest, PecAppendLeftSetMakesTheDevicesRefuseUntilCleared) {
    board_->SetSmbusAuxControl(kSmbAuxPecAppend | kSmbAuxBlockBuffer);
    const Outcome refused = Transfer(kVrControllerAddress, kVrCoreValue, false, 0x20);
    EXPECT_NE(refused.finalStatus & kSmbStsDeviceError, 0);
    EXPECT_FALSE(board_->SmbusLog().back().acknowledged);
    // Transfer's release cleared bit 0 only.
    EXPECT_EQ(board_->SmbusHost().auxControl, kSmbAuxBlockBuffer);
    const Outcome read = Transfer(kVrControllerAddress, kVrCoreValue, true);
    EXPECT_EQ(read.finalStatus & kDoneOrError, kSmbStsInterrupt);
    EXPECT_EQ(read.data, 0xBF) << "the refused write left the register alone";
}

}  // namespace
}  // namespace simtest
