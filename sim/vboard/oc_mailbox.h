// The processor's overclocking mailbox behind MSR 0x150: command word, run/busy handshake,
// completion codes, and the per-domain records it serves.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "sim/vboard/board.h"
#include "sim/vboard/msr_file.h"

namespace vboard {

// Fields of MSR 0x150.
constexpr uint64_t kOcDataMask = 0xFFFFFFFF;
constexpr unsigned kOcCommandShift = 32;  // command on write, completion code on read
constexpr unsigned kOcParam1Shift = 40;
constexpr unsigned kOcParam2Shift = 48;
constexpr uint64_t kOcFieldMask = 0xFF;
constexpr uint64_t kOcRunBusy = 1ull << 63;

// Commands.
constexpr uint8_t kOcGetCaps = 0x01;
constexpr uint8_t kOcGetVfItem = 0x10;
constexpr uint8_t kOcSetVfItem = 0x11;
constexpr uint8_t kOcGetFivrConfig = 0x14;
constexpr uint8_t kOcSetFivrConfig = 0x15;
constexpr uint8_t kOcAvxRatioOffset = 0x1A;  // reads and writes, see kOcAvxPresent

// Completion codes.
constexpr uint8_t kOcSuccess = 0x00;
constexpr uint8_t kOcLocked = 0x01;
constexpr uint8_t kOcInvalidDomain = 0x02;
constexpr uint8_t kOcMaxRatioExceeded = 0x03;
constexpr uint8_t kOcMaxVoltageExceeded = 0x04;
constexpr uint8_t kOcNotSupported = 0x05;
constexpr uint8_t kOcUnknownCommand = 0x1F;

// Domains.
constexpr uint8_t kOcDomainCore = 0;
constexpr uint8_t kOcDomainGraphics = 1;
constexpr uint8_t kOcDomainRing = 2;
constexpr uint8_t kOcDomainSystemAgent = 4;
constexpr uint8_t kOcDomainEfficientL2 = 5;

// Capability word (command 0x01).
constexpr uint32_t kOcCapsRatioLimitMask = 0xFF;
constexpr uint32_t kOcCapsRatioAdjustable = 1u << 8;
constexpr uint32_t kOcCapsOverrideAllowed = 1u << 9;
constexpr uint32_t kOcCapsOffsetAllowed = 1u << 10;

// Voltage/frequency word (commands 0x10/0x11).
constexpr uint32_t kOcVfRatioMask = 0xFF;
constexpr unsigned kOcVfTargetShift = 8;
constexpr uint32_t kOcVfTargetMask = 0xFFF;  // 1/1024 V
constexpr uint32_t kOcVfTargetMode = 1u << 20;
constexpr unsigned kOcVfOffsetShift = 21;
constexpr uint32_t kOcVfOffsetMask = 0x7FF;  // 11-bit two's complement, 1/1024 V

// FIVR configuration word: bits 0-3 implemented, the rest reads 0.
constexpr uint32_t kOcFivrImplemented = 0xF;
// AVX ratio offset word: bits 5-9 the AVX2 offset, bits 10-14 the AVX-512 offset.
constexpr uint32_t kOcAvxImplemented = 0x7FE0;
// One command both reads and writes the AVX word: a request whose data is 0 reads it, any other
// data writes the implemented bits. Every answer carries this read-only bit, so a caller that
// reads, changes the offset field and sends the word back always writes, even an offset of 0.
constexpr uint32_t kOcAvxPresent = 1u << 0;

// A command the processor fails, for its reading or writing requests or both. The reading
// requests are 0x01, 0x10, 0x14 and 0x1A with data 0; the writing ones 0x11, 0x15 and 0x1A with
// other data. A timeout never completes: run/busy stays set and the mailbox takes no further
// command.
enum class OcRequestHalf { Read, Write, Both };
struct OcFailure {
    uint8_t command = 0;
    OcRequestHalf half = OcRequestHalf::Both;
    bool timeout = false;
    uint8_t completion = 0;  // answered instead of the command's own code, unless timeout
};

// Whether a request changes the processor's settings rather than reading them.
bool IsWritingRequest(uint8_t command, uint32_t data);

struct OcMailboxSettings {
    uint64_t completionUs = 100;  // virtual time from a command's write to its completion
    bool stuckBusy = false;       // run/busy never clears
    // Highest voltage target accepted, in 1/1024 V (about 2 V).
    uint32_t maxVoltageUnits = 0x7FF;
    uint32_t fivr = 0;
    uint32_t avxOffset = 0;
    std::map<uint8_t, OcDomain> domains;  // the domains the processor has
    std::vector<OcFailure> failures;
};

class OcMailbox {
public:
    // now is the board clock; msrs gives the overclocking lock of MSR 0x194.
    OcMailbox(const OcMailboxSettings& settings, const uint64_t& now, const MsrFile& msrs);
    MsrFile::Handler Handler();

    const std::map<uint8_t, OcDomain>& Domains() const { return settings_.domains; }
    std::map<uint8_t, OcDomain>& Domains() { return settings_.domains; }
    // The settings as they now stand (records, FIVR and AVX words), for saving the board.
    OcMailboxSettings Settings() const;
    uint32_t Fivr() const { return settings_.fivr; }
    uint32_t AvxOffset() const { return settings_.avxOffset; }
    const std::vector<OcMailboxCommand>& Log() const { return log_; }
    void Hold(uint64_t holdUs);
    void Fail(uint8_t command, uint8_t completion);
    void SetUnstable(bool unstable) { unstable_ = unstable; }

private:
    uint64_t Read();
    void Write(uint64_t value);
    bool Busy();
    void Complete();
    // Runs one command: the completion code and the data word answered.
    std::pair<uint8_t, uint32_t> Execute(uint8_t command, uint8_t domain, uint32_t data);
    std::pair<uint8_t, uint32_t> SetVfItem(uint8_t domain, uint32_t data);
    // The profile's failure that this request meets, if any.
    const OcFailure* FailureOf(uint8_t command, uint32_t data) const;

    OcMailboxSettings settings_;
    const uint64_t& now_;
    const MsrFile& msrs_;
    uint64_t register_ = 0;  // what a read returns, without run/busy
    bool running_ = false;
    uint64_t doneAtUs_ = 0;
    uint64_t heldUntilUs_ = 0;  // another agent's command
    bool unstable_ = false;
    uint64_t reads_ = 0;
    std::map<uint8_t, uint8_t> failures_;
    std::vector<OcMailboxCommand> log_;
};

}  // namespace vboard
