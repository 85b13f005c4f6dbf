// Side door to the board's firmware flash and the firmware services around it, for tests and
// tools: the chip's contents and counters, its faults, the service logs, CMOS and POST codes.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/kvio.h"

namespace vboard {

// A signal the board raises in the process that drives it, once, at a chosen point: the test
// equipment's way to interrupt a tool at a deterministic moment of an update.
struct SignalFault {
    int signal = 0;  // SIGINT, SIGTERM, SIGHUP or SIGSTOP
    // A region's name: when the chip starts its first erase there; kSignalAtCapsuleLoad: when
    // the secure-flash service gets the first chunk of a capsule.
    std::string at;
};
inline constexpr const char* kSignalAtCapsuleLoad = "capsuleLoad";

struct FlashFaults {
    uint32_t seed = 1;                       // picks the stuck bits
    std::vector<uint32_t> stuckBlocks;       // 4 KB blocks with bits that stay 1
    std::map<uint32_t, uint8_t> stuckBits;   // flash offset: the bits of that byte that stay 1
    std::vector<uint32_t> lyingBlocks;       // programs report success and change nothing
    std::vector<uint32_t> statusFailBlocks;  // erase and program fail their status
    bool serviceSilent = false;              // SMIs 0x20-0x24 go unanswered
    bool verifyUnanswered = false;           // SMI 0x1F goes unanswered
    std::optional<uint32_t> chunkRefusedAt;  // the load of the chunk at this capsule offset fails
    std::optional<uint64_t> powerCutAfter;   // erases plus programs before the power fails
    // Volumes (their first block's offset) whose first file the firmware marks in place once a
    // write has put that file's state byte there: it programs the byte again, without an
    // erase, with the file's marked bit cleared.
    std::vector<uint32_t> markedVolumes;
    bool variableSetsRefused = false;        // the variable service fails every set: device error
    std::optional<SignalFault> raiseSignal;  // raised once, then cleared
};

// Raises the fault's signal when `at` is its point, and clears it first: it fires once.
void RaiseSignalIfDue(FlashFaults& faults, const std::string& at);

enum class SecureFlashMode { Accept, Refuse, Unavailable };

struct FlashCounters {
    uint64_t erases = 0;
    uint64_t programs = 0;
    uint64_t bytesProgrammed = 0;
    uint64_t refusedCommands = 0;      // commands the firmware or chip rejected
    uint64_t windowWritesDropped = 0;  // bytes written through the read-only window
    double chipMicros = 0;             // modelled time on the real chip
};

struct FlashServiceCall {
    uint8_t smi;
    uint32_t offset;
    uint32_t length;
    uint32_t protect;
    uint8_t status;
};

struct StepRecordSeen {
    uintptr_t callback;
    uint32_t dataBuffer;
    uint32_t offset;
    uint32_t length;
    uint32_t checksum;
    uint8_t command;
    // NOT of the wrapping sum of the first length/4 dwords the record's data buffer held when
    // the callback came (0 when the length exceeds the flash data buffer).
    uint32_t dataChecksum;
};

class FlashBoard {
public:
    virtual ~FlashBoard() = default;

    // Whether the chip's contents exist yet: the board builds them on first use (a mapping or
    // physical access of the flash window, a flash or secure-flash service call, Image and the
    // other calls that need the bytes). Nothing a caller sees depends on when.
    virtual bool ContentsBuilt() const = 0;
    virtual std::vector<uint8_t> Image() const = 0;
    virtual void SetImage(const std::vector<uint8_t>& image) = 0;  // also clears the counters
    virtual void PatchImage(uint32_t offset, const void* bytes, uint32_t n) = 0;
    virtual std::vector<uint32_t> EraseCounts() const = 0;    // per 4 KB block
    virtual std::vector<uint32_t> ProgramCounts() const = 0;  // per 4 KB block
    virtual FlashCounters Counters() const = 0;
    virtual void ClearCounters() = 0;

    virtual FlashFaults& Faults() = 0;
    virtual bool PoweredOff() const = 0;
    // Starts the board again after a power cut: the flash keeps what it holds, the cut is
    // disarmed, CMOS keeps its bytes.
    virtual void Restart() = 0;
    virtual void SetSecureFlashMode(SecureFlashMode mode) = 0;

    virtual std::vector<FlashServiceCall> ServiceLog() const = 0;
    virtual std::vector<uint8_t> FlashCommandPortLog() const = 0;  // bytes written to 0xE0
    // Between the flash service's begin and end calls (a power cut ends it too).
    virtual bool SessionOpen() const = 0;
    // Calls the flash service refused for breaking its rules: an erase or write outside a
    // session or not announced on the command port, a write into the SICF store without the
    // protect word, an erase or write into an area the flash descriptor locks. Each fails the
    // scenario it happens in; ClearCounters clears them.
    virtual std::vector<std::string> ServiceViolations() const = 0;
    virtual uint32_t ClearNvRequests() const = 0;
    virtual uint32_t ChunksLoaded() const = 0;
    virtual std::vector<uint8_t> VerifyRequestTypes() const = 0;
    // What the firmware found at the end of a flash session (SMI 0x24): each block written since
    // the last accepted verification whose bytes differ from the verified capsule's image,
    // apart from the board data an update keeps (the SICF store and the BSA_ block's data).
    virtual std::vector<std::string> Findings() const = 0;
    virtual std::vector<uint8_t> PostCodes() const = 0;
    virtual uint8_t Cmos(uint8_t index) const = 0;
    virtual std::vector<std::pair<uint8_t, uint8_t>> CmosWrites() const = 0;

    // Step records that SEG32_CALLBACK carried; the listener sees each as it arrives, outside
    // the board's lock.
    virtual std::vector<StepRecordSeen> StepRecords() const = 0;
    virtual void SetStepListener(std::function<void(const StepRecordSeen&)> listener) = 0;

    // Physical addresses the firmware published (0 where the DSDT names none).
    virtual uint64_t FlashBufferRecordAddress() const = 0;
    virtual uint64_t VariableBufferRecordAddress() const = 0;
    // Where the firmware's buffers lie, for the checks of mappings kept for the process.
    virtual uint64_t BufferAreaBase() const = 0;
    virtual uint64_t BufferAreaSize() const = 0;
};

}  // namespace vboard
