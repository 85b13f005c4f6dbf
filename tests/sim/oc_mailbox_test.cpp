// The processor's ratio MSRs and the overclocking mailbox at MSR 0x150, driven through
// KVIO_ReadMSR/KVIO_WriteMSR as the product drives them, with waits on GetTickCount.
#include <optional>

#include "platform/os.h"
#include "sim/vboard/oc_mailbox.h"
#include "sim/vboard/processor_msrs.h"
#include "tests/sim/board_fixture.h"

namespace simtest {
namespace {

using namespace vboard;

// Checks the simulated ratio MSRs and the command mailbox behind kMsrOcMailbox. Command builds a
// 64-bit word with run/busy set, Run writes it and polls until that bit clears, and the finished
// register then holds a completion code where the command was and the result in its low 32 bits.
// The tests compare both with the board's own records. A command needs the clock to move on before
// it completes, hence the waits. Use and UseVariant install another board, so settings made on
// board_ must follow them.
class TuningMsrTest : public BoardTest {
protected:
    // Returns success instead of asserting it, so tests can expect a faulting read and inspect
    // what happened to value.
    static bool Read(uint32_t index, uint64_t& value) { return KVIO_ReadMSR(index, &value) != 0; }
    static uint64_t Read(uint32_t index) {
        // A recognizable fill, so a failed read does not return an indeterminate value.
        uint64_t value = 0xCCCCCCCCCCCCCCCCull;
        EXPECT_TRUE(Read(index, value)) << std::hex << index;
        return value;
    }
    static bool Write(uint32_t index, uint64_t value) { return KVIO_WriteMSR(index, &value) != 0; }
    // Spins on the tick counter as the product's millisecond wait does.
    static void SpinMs(uint32_t ms) {
        // The loop runs until the tick has passed the deadline. From tick 1000 with ms = 1 it ends
        // at 1002, so at least one full millisecond elapses even if the first tick was nearly
        // over.
        const uint32_t deadline = GetTickCount() + ms;
        while (GetTickCount() <= deadline) {
        }
    }
    static uint64_t Command(uint8_t command, uint8_t domain, uint32_t data) {
        // Command and domain are widened before the shift because they sit above the 32 data bits;
        // shifting the narrow types would lose them.
        return OcRunBusy() | uint64_t(command) << kOcCommandShift |
               uint64_t(domain) << kOcParam1Shift | data;
    }
    static constexpr uint64_t OcRunBusy() { return kOcRunBusy; }
    // One command with the wait for run/busy to clear; the register as read after it.
    uint64_t Run(uint8_t command, uint8_t domain, uint32_t data) {
        EXPECT_TRUE(Write(kMsrOcMailbox, Command(command, domain, data)));
        // Reads before it waits, so a command that is already finished costs no delay. The limit
        // of 100 polls keeps a stuck mailbox from hanging the test.
        for (int polls = 0; polls < 100; ++polls) {
            const uint64_t value = Read(kMsrOcMailbox);
            if ((value & kOcRunBusy) == 0) {
                return value;
            }
            SpinMs(1);
        }
        // The fatal gtest assertions need a function returning void, so this records a failure and
        // returns 0. Callers carry on with that value.
        ADD_FAILURE() << "mailbox still busy";
        return 0;
    }
    // The cast keeps the eight bits of the completion code and cuts off the domain and run/busy
    // above them.
    static uint8_t Completion(uint64_t value) { return uint8_t(value >> kOcCommandShift); }
};

struct MsrWriteCase {
    const char* variant;  // "" = the default board
    uint32_t index;
    uint64_t written;
    // May also differ from what was written: the uncore case writes ones in the upper half and
    // expects 0x2626 back.
    std::optional<uint64_t> readBack;  // nullopt: the write is dropped
};

TEST_F(TuningMsrTest, RatioRegistersKeepWhatTheProcessorKeeps) {
    const MsrWriteCase cases[] = {
        {"", kMsrTurboRatioLimit, 0x3737373737323838ull, 0x3737373737323838ull},
        {"fixed-ratio-limits", kMsrTurboRatioLimit, 0x3737373737323838ull, std::nullopt},
        {"", kMsrSecondaryTurboRatioLimit, 0x2B2B2B2B2B2B2B30ull, 0x2B2B2B2B2B2B2B30ull},
        {"fixed-ratio-limits", kMsrSecondaryTurboRatioLimit, 0x30, std::nullopt},
        {"", kMsrUncoreRatioLimit, 0xFFFFFFFF00002626ull, 0x2626},
        {"", kMsrPlatformInfo, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variant) + " " + std::to_string(c.index));
        // Each case gets a new board, so a ratio written by an earlier case cannot pass for the
        // reset value.
        Use(*c.variant != '\0' ? Board::VariantProfile(c.variant) : Board::DefaultProfile());
        const uint64_t before = Read(c.index);
        // A dropped write still reports success; the difference shows in the value read back,
        // which must equal the one taken before.
        EXPECT_TRUE(Write(c.index, c.written));
        EXPECT_EQ(Read(c.index), c.readBack.value_or(before));
        EXPECT_EQ(board_->Msr(c.index), c.readBack.value_or(before));
    }
}

TEST_F(TuningMsrTest, DefaultProcessorIsUnlockedWithProgrammableLimitsAndTurbo) {
    EXPECT_NE(Read(kMsrPlatformInfo) & kPlatformInfoProgrammableRatioLimits, 0u);
    EXPECT_EQ((Read(kMsrPlatformInfo) >> kPlatformInfoMaxNonTurboShift) & 0xFF, 34u);
    EXPECT_EQ((Read(kMsrFlexRatio) >> kFlexOcBinsShift) & kFlexOcBinsMask, kFlexOcBinsUnlimited);
    EXPECT_EQ(Read(kMsrMiscEnable) & kMiscEnableTurboDisable, 0u);
    // The cast picks the lowest of the eight ratio bytes packed into the register.
    EXPECT_EQ(uint8_t(Read(kMsrTurboRatioLimit)), 56u);
    EXPECT_EQ(Read(kMsrUncoreRatioLimit) & kUncoreMaxRatioMask, 50u);

    UseVariant("locked-processor");
    EXPECT_NE((Read(kMsrFlexRatio) >> kFlexOcBinsShift) & kFlexOcBinsMask, kFlexOcBinsUnlimited);
}

TEST_F(TuningMsrTest, ProcessorWithoutEfficientCoresFaultsOnTheirRatioRegister) {
    UseVariant("no-efficient-cores");
    // A marker value: a read that faults must leave the caller's variable as it was.
    uint64_t value = 0x1234;
    EXPECT_FALSE(Read(kMsrSecondaryTurboRatioLimit, value));
    EXPECT_EQ(value, 0x1234u);
    EXPECT_FALSE(Write(kMsrSecondaryTurboRatioLimit, 0));
    EXPECT_FALSE(board_->OcMailboxDomain(kOcDomainEfficientL2));
    // Shows that the fault belongs to the one register and not to ratio limits in general.
    EXPECT_TRUE(Read(kMsrTurboRatioLimit, value));
}

TEST_F(TuningMsrTest, CommandRunsUntilTheClockReachesItsCompletion) {
    // Run is avoided here because it would wait out the very state this test wants to see.
    ASSERT_TRUE(Write(kMsrOcMailbox, Command(kOcGetVfItem, kOcDomainCore, 0)));
    const uint64_t running = Read(kMsrOcMailbox);
    EXPECT_NE(running & kOcRunBusy, 0u);
    EXPECT_EQ(uint8_t(running >> kOcCommandShift), kOcGetVfItem) << "reads back as written";
    // A second command while the first runs is dropped.
    ASSERT_TRUE(Write(kMsrOcMailbox, Command(kOcGetCaps, kOcDomainRing, 0)));
    SpinMs(1);
    const uint64_t done = Read(kMsrOcMailbox);
    EXPECT_EQ(done & kOcRunBusy, 0u);
    EXPECT_EQ(Completion(done), kOcSuccess);
    EXPECT_EQ(uint8_t(done >> kOcParam1Shift), kOcDomainCore);
    EXPECT_EQ(uint32_t(done), board_->OcMailboxDomain(kOcDomainCore)->vf);
    EXPECT_EQ(Read(kMsrOcMailbox), done) << "a finished command reads the same again";
    ASSERT_EQ(board_->OcMailboxLog().size(), 1u);
    EXPECT_EQ(board_->OcMailboxLog()[0].command, kOcGetVfItem);
}

// Voltage/frequency words in the processor's encoding.
constexpr uint32_t Vf(uint32_t ratio, uint32_t targetUnits, bool mode, int32_t offsetUnits) {
    // The offset is signed, so it is cut to its field width first; otherwise the sign bits of a
    // negative number would spill beyond the field. The ratio and the target are not masked and
    // must fit their fields.
    return ratio | targetUnits << kOcVfTargetShift | (mode ? kOcVfTargetMode : 0) |
           (uint32_t(offsetUnits) & kOcVfOffsetMask) << kOcVfOffsetShift;
}

// A case is a command sent to a chosen board, with the completion code and low 32 bits expected in
// return. The failing cases all expect a result of 0.
struct CommandCase {
    const char* name;
    const char* variant;
    uint8_t command;
    uint8_t domain;
    uint32_t data;
    uint8_t completion;
    uint32_t result;
};

TEST_F(TuningMsrTest, CommandsAnswerTheirCompletionCodes) {
    // The low bits hold the highest ratio, 85, which is why the set case with ratio 86 below is
    // refused.
    const uint32_t coreCaps =
        kOcCapsRatioAdjustable | kOcCapsOverrideAllowed | kOcCapsOffsetAllowed | 85;
    // Each failing set breaks one rule at a time: the voltage case uses ratio 56, within the limit
    // of 85, so the target of 0x800 is what gets refused.
    const CommandCase cases[] = {
        {"caps of the cores", "", kOcGetCaps, kOcDomainCore, 0, kOcSuccess, coreCaps},
        {"caps of a missing domain", "", kOcGetCaps, 3, 0, kOcInvalidDomain, 0},
        {"no graphics domain", "no-igd", kOcGetVfItem, kOcDomainGraphics, 0, kOcInvalidDomain, 0},
        {"ring not adjustable", "fixed-ring", kOcGetCaps, kOcDomainRing, 0, kOcSuccess,
         kOcCapsOverrideAllowed | kOcCapsOffsetAllowed | 60},
        {"set: ratio above the limit", "", kOcSetVfItem, kOcDomainCore, Vf(86, 0, false, 0),
         kOcMaxRatioExceeded, 0},
        {"set: ring ratio when fixed", "fixed-ring", kOcSetVfItem, kOcDomainRing,
         Vf(45, 0, false, 0), kOcNotSupported, 0},
        {"set: target above the limit", "", kOcSetVfItem, kOcDomainCore, Vf(56, 0x800, true, 0),
         kOcMaxVoltageExceeded, 0},
        {"set: missing domain", "", kOcSetVfItem, 3, 0, kOcInvalidDomain, 0},
        {"unknown command", "", 0x42, 0, 0, kOcUnknownCommand, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Use(*c.variant != '\0' ? Board::VariantProfile(c.variant) : Board::DefaultProfile());
        // Empty when the board has no such domain, which the check at the end of the loop has to
        // allow for.
        const auto before = board_->OcMailboxDomain(c.domain);
        const uint64_t done = Run(c.command, c.domain, c.data);
        EXPECT_EQ(Completion(done), c.completion);
        EXPECT_EQ(uint32_t(done), c.result);
        if (c.completion != kOcSuccess && before) {
            EXPECT_EQ(board_->OcMailboxDomain(c.domain)->vf, before->vf) << "record unchanged";
        }
    }
}

TEST_F(TuningMsrTest, SetVfItemStoresTheEncodedRecordAndOcLockRefusesIt) {
    // Target 1000 mV (1024 units), mode 1, offset -50 mV (-51 units, 11 bits).
    const uint32_t word = Vf(52, 1024, true, -51);
    EXPECT_EQ(Completion(Run(kOcSetVfItem, kOcDomainCore, word)), kOcSuccess);
    EXPECT_EQ(board_->OcMailboxDomain(kOcDomainCore)->vf, word);
    EXPECT_EQ(uint32_t(Run(kOcGetVfItem, kOcDomainCore, 0)), word);
    // -51 in 11 bits is 2048 - 51 = 1997, or 0x7CD.
    EXPECT_EQ((word >> kOcVfOffsetShift) & kOcVfOffsetMask, 0x7CDu);
    // A board built from the saved state must carry the same word, so the record is part of what
    // SaveState writes.
    EXPECT_EQ(Board::Create(board_->SaveState())->OcMailboxDomain(kOcDomainCore)->vf, word);

    // Ors the lock into the current value to leave the other fields of the register alone. The
    // ratio of 50 sent next is valid, so the lock is the reason for the refusal.
    board_->SetMsr(kMsrFlexRatio, board_->Msr(kMsrFlexRatio) | kFlexOcLock);
    EXPECT_EQ(Completion(Run(kOcSetVfItem, kOcDomainCore, Vf(50, 0, false, 0))), kOcLocked);
    EXPECT_EQ(board_->OcMailboxDomain(kOcDomainCore)->vf, word);
}

TEST_F(TuningMsrTest, FivrAndAvxWordsKeepTheirImplementedBits) {
    EXPECT_EQ(uint32_t(Run(kOcGetFivrConfig, 0, 0)), board_->OcMailboxFivr());
    // Of all the bits set in this word, bit 2 is the one that survives, yet the command reports
    // success.
    EXPECT_EQ(Completion(Run(kOcSetFivrConfig, 0, 0xFFFFFFF4)), kOcSuccess);
    EXPECT_EQ(board_->OcMailboxFivr(), 0x4u);

    // 0x1A with data 0 reads; with any other data it writes. The answer always carries the
    // present bit, so a read-modify-write to offset 0 is still a write.
    const uint32_t offset5 = 5u << 5;
    const uint32_t word = uint32_t(Run(kOcAvxRatioOffset, 0, 0));
    EXPECT_EQ(word, kOcAvxPresent);
    EXPECT_EQ(board_->OcMailboxAvxOffset(), 0u);
    // The present bit and the top bit are sent along with the offset. The answer has the present
    // bit but not the top one, and the stored offset has neither.
    EXPECT_EQ(uint32_t(Run(kOcAvxRatioOffset, 0, word | offset5 | 0x80000000u)),
              offset5 | kOcAvxPresent);
    EXPECT_EQ(board_->OcMailboxAvxOffset(), offset5);
    EXPECT_EQ(uint32_t(Run(kOcAvxRatioOffset, 0, 0)), offset5 | kOcAvxPresent);
    // The present bit alone makes the data nonzero, so this counts as a write and clears the
    // stored offset.
    EXPECT_EQ(uint32_t(Run(kOcAvxRatioOffset, 0, kOcAvxPresent)), kOcAvxPresent)
        << "offset 0 written";
    EXPECT_EQ(board_->OcMailboxAvxOffset(), 0u);
    EXPECT_EQ(Completion(Run(0x1B, 0, offset5)), kOcUnknownCommand);
}

TEST_F(TuningMsrTest, BusyMailboxTakesNoCommand) {
    UseVariant("oc-mailbox-busy");
    // The register write succeeds even though the command is not taken, so callers cannot tell a
    // busy mailbox from the return value.
    EXPECT_TRUE(Write(kMsrOcMailbox, Command(kOcGetCaps, kOcDomainCore, 0)));
    SpinMs(2000);
    EXPECT_NE(Read(kMsrOcMailbox) & kOcRunBusy, 0u);
    EXPECT_TRUE(board_->OcMailboxLog().empty());

    // Another agent's command for 3 ms, then the mailbox is free again.
    Use(Board::DefaultProfile());
    // The argument is in microseconds, so 3000 matches the 3 ms wait below. Without that wait the
    // command sent by Run could be dropped.
    board_->SetOcMailboxBusy(3000);
    EXPECT_NE(Read(kMsrOcMailbox) & kOcRunBusy, 0u);
    SpinMs(3);
    EXPECT_EQ(Completion(Run(kOcGetCaps, kOcDomainCore, 0)), kOcSuccess);
}

TEST_F(TuningMsrTest, InjectedFaults) {
    board_->FailOcMailboxCommand(kOcGetVfItem, kOcNotSupported);
    EXPECT_EQ(Completion(Run(kOcGetVfItem, kOcDomainCore, 0)), kOcNotSupported);
    // An injected code stays in force until replaced; setting kOcSuccess lifts it.
    board_->FailOcMailboxCommand(kOcGetVfItem, kOcSuccess);
    EXPECT_EQ(Completion(Run(kOcGetVfItem, kOcDomainCore, 0)), kOcSuccess);

    board_->SetOcMailboxUnstable(true);
    Run(kOcGetCaps, kOcDomainCore, 0);
    // Both halves of a finished register change between two reads here, while run/busy stays
    // clear, so polling for that bit alone does not reveal the instability.
    const uint64_t first = Read(kMsrOcMailbox);
    const uint64_t second = Read(kMsrOcMailbox);
    EXPECT_NE(uint32_t(first), uint32_t(second));
    EXPECT_NE(first >> 32, second >> 32);
    EXPECT_EQ((first | second) & kOcRunBusy, 0u);
}

// Profile failures: per command and half; a failing request changes nothing; a timeout
// leaves run/busy set for good; the list survives a save of the board.
TEST_F(TuningMsrTest, ProfileFailuresMatchTheirHalfAndTimeOut) {
    auto profile = Board::DefaultProfile();
    // The first entry is limited to one half of its command; the second names no half.
    profile["ocMailbox"]["failures"] = nlohmann::ordered_json::array(
        {{{"command", "0x1A"}, {"half", "write"}, {"completion", "0x05"}},
         {{"command", "0x10"}, {"completion", "timeout"}}});
    Use(profile);
    const uint32_t avx = board_->OcMailboxAvxOffset();
    EXPECT_EQ(Completion(Run(kOcAvxRatioOffset, 0, 0)), kOcSuccess) << "the read half works";
    // Nonzero data makes command 0x1A a write, so it meets the failure that the read with data 0
    // just passed by.
    EXPECT_EQ(Completion(Run(kOcAvxRatioOffset, 0, 7u << 5)), kOcNotSupported);
    EXPECT_EQ(board_->OcMailboxAvxOffset(), avx) << "a failing write changes nothing";
    EXPECT_EQ(Completion(Run(kOcGetCaps, kOcDomainCore, 0)), kOcSuccess) << "other commands";

    const auto saved = board_->SaveState();
    ASSERT_EQ(saved["ocMailbox"]["failures"].size(), 2u);
    EXPECT_EQ(saved["ocMailbox"]["failures"][0]["half"], "write");
    EXPECT_EQ(saved["ocMailbox"]["failures"][1]["completion"], "timeout");

    // Sent without Run, whose poll limit would record a test failure for a command that is meant
    // to hang.
    EXPECT_TRUE(Write(kMsrOcMailbox, Command(kOcGetVfItem, kOcDomainCore, 0)));
    SpinMs(2000);
    EXPECT_NE(Read(kMsrOcMailbox) & kOcRunBusy, 0u) << "a timeout never completes";
    EXPECT_TRUE(Write(kMsrOcMailbox, Command(kOcGetCaps, kOcDomainCore, 0)));
    // The timed-out command was itself logged when it was taken, and it is still the last entry
    // after another command was tried.
    EXPECT_EQ(board_->OcMailboxLog().back().command, kOcGetVfItem) << "nothing else is taken";

    // An unknown half must be rejected while the board is being created, so a misspelled profile
    // cannot quietly run without its failure.
    profile["ocMailbox"]["failures"][0]["half"] = "sideways";
    EXPECT_ANY_THROW(Board::Create(profile));
}

}  // namespace
}  // namespace simtest
