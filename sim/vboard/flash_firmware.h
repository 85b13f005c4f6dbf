// The firmware's flash side of the board: the flash chip and its window, the buffers announced
// as "QFBK" and "QVBK", the flash, secure-flash and variable services on the SMI port, the
// flash command port 0xE0, CMOS and the POST-code port.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/kvio.h"
#include "sim/vboard/apm_control_port.h"
#include "sim/vboard/cmos.h"
#include "sim/vboard/flash_board.h"
#include "sim/vboard/flash_chip.h"
#include "sim/vboard/physical_memory.h"
#include "sim/vboard/port_bus.h"
#include "sim/vboard/post_code_port.h"
#include "sim/vboard/variable_store.h"

namespace vboard {

// The profile's "flash" section (sim/profiles.md).
struct FlashSettings {
    bool qfbk = true;  // the DSDT names the flash buffers
    bool qvbk = true;  // the DSDT names the variable-service buffers
    SecureFlashMode secureFlash = SecureFlashMode::Accept;
    FlashFaults faults;
    std::vector<uint8_t> cmos;                        // 128 bytes, empty for zeros
    std::map<uint32_t, std::vector<uint8_t>> blocks;  // 4 KB blocks that differ from the default
};
void ReadFlashSettings(const nlohmann::ordered_json& json,
                       FlashSettings& settings);  // ProfileError
nlohmann::ordered_json FlashSettingsToJson(const FlashSettings& settings);
// faults.raiseSignal: {"signal": "SIGINT", "at": "FV_DATA"} or null; throws ProfileError.
std::optional<SignalFault> SignalFaultFromJson(const nlohmann::ordered_json& json,
                                               const std::string& path);
nlohmann::ordered_json SignalFaultToJson(const std::optional<SignalFault>& fault);

constexpr uint64_t kFirmwareBufferBase = 0x7AC00000;
constexpr uint64_t kFirmwareBufferSize = 0x100000;

// The port on which callers announce a flash-service call before they raise it. The service
// takes the announcement with the call it names.
class FlashCommandPort : public PortDevice {
public:
    uint32_t Read(uint16_t, uint32_t) override { return 0xFF; }  // write-only
    void Write(uint16_t, uint32_t value, uint32_t) override {
        log_.push_back(uint8_t(value));
        announced_ = int(uint8_t(value));
    }
    // True when the last byte written since the previous call was smi; clears it either way.
    bool TakeAnnouncement(uint8_t smi) {
        const bool match = announced_ == int(smi);
        announced_ = -1;
        return match;
    }
    std::vector<uint8_t> log_;
    int announced_ = -1;
};

class FlashFirmware final : public FlashBoard {
public:
    // The DSDT names the firmware publishes; add them before the ACPI tables are built.
    static std::vector<std::pair<std::string, uint32_t>> DsdtNames(const FlashSettings& settings);

    // Runs with the board's lock held; wait advances the board's clock.
    FlashFirmware(std::mutex& lock, PhysicalMemory& memory, PortBus& ports, ApmControlPort& apm,
                  VariableStore& variables, const FlashSettings& settings,
                  std::function<void(uint64_t)> wait);

    FlashSettings Settings() const;  // board lock held
    void AfterUnmap(uint64_t address, uint64_t length) {
        if (chip_) {  // an unbuilt chip has a window nobody reached
            chip_->RestoreWindow(address, length);
        }
    }

    // Returns the listener to call once the board's lock is released.
    std::function<void(const StepRecordSeen&)> OnStep(uintptr_t callback,
                                                      const KvioStepRecord& record,
                                                      StepRecordSeen* seen);

    bool ContentsBuilt() const override;
    std::vector<uint8_t> Image() const override;
    void SetImage(const std::vector<uint8_t>& image) override;
    void PatchImage(uint32_t offset, const void* bytes, uint32_t n) override;
    std::vector<uint32_t> EraseCounts() const override;
    std::vector<uint32_t> ProgramCounts() const override;
    FlashCounters Counters() const override;
    void ClearCounters() override;
    FlashFaults& Faults() override { return settings_.faults; }
    bool PoweredOff() const override;
    void Restart() override;
    void SetSecureFlashMode(SecureFlashMode mode) override;
    std::vector<FlashServiceCall> ServiceLog() const override;
    std::vector<uint8_t> FlashCommandPortLog() const override;
    bool SessionOpen() const override;
    std::vector<std::string> ServiceViolations() const override;
    uint32_t ClearNvRequests() const override;
    uint32_t ChunksLoaded() const override;
    std::vector<uint8_t> VerifyRequestTypes() const override;
    std::vector<std::string> Findings() const override;
    std::vector<uint8_t> PostCodes() const override;
    uint8_t Cmos(uint8_t index) const override;
    std::vector<std::pair<uint8_t, uint8_t>> CmosWrites() const override;
    std::vector<StepRecordSeen> StepRecords() const override;
    void SetStepListener(std::function<void(const StepRecordSeen&)> listener) override;
    uint64_t FlashBufferRecordAddress() const override;
    uint64_t VariableBufferRecordAddress() const override;
    uint64_t BufferAreaBase() const override { return kFirmwareBufferBase; }
    uint64_t BufferAreaSize() const override { return kFirmwareBufferSize; }

private:
    // Services, one file each: flash_service.cpp, flash_secure.cpp, flash_variables.cpp.
    void ServeFlash(uint8_t smi, const KvioRegisterSet* registers);
    void ServePolicy(const KvioRegisterSet* registers);
    void ServeImageLoad(const KvioRegisterSet* registers);
    void ServeVerify(const KvioRegisterSet* registers);
    void ServeVariable(const KvioRegisterSet* registers);
    bool CapsuleCarriesBoardIdentity() const;
    void KeepVerifiedImage();
    void CompareWrittenWithVerified();  // at the end of a flash session
    // After a write: the marks faults.markedVolumes asks for in the bytes just written.
    void MarkFirstFiles(uint32_t offset, uint32_t length);
    // The rules of an erase or write; an empty answer lets it run.
    std::string RuleBroken(uint8_t smi, uint32_t offset, uint32_t length, uint32_t protect);
    // The chip, built on first use from the default image and the profile's blocks: most
    // processes never reach the flash, and its 16 MB cost more than the rest of the board.
    FlashChip& Chip();
    bool ChipOff() const { return chip_ && chip_->PoweredOff(); }  // an unbuilt chip has power

    std::mutex& lock_;
    PhysicalMemory& memory_;
    VariableStore& variables_;
    FlashSettings settings_;
    Region& window_;
    std::function<void(uint64_t)> wait_;
    std::unique_ptr<FlashChip> chip_;  // null until Chip() first builds it
    vboard::Cmos cmos_;
    PostCodePort post_;
    FlashCommandPort commandPort_;
    std::vector<FlashServiceCall> serviceLog_;
    uint32_t clearNvRequests_ = 0;
    bool session_ = false;
    std::vector<std::string> violations_;
    std::vector<uint8_t> capsule_;  // what the secure-flash service was loaded with
    std::vector<bool> chunkLoaded_;
    uint32_t chunksLoaded_ = 0;
    std::vector<uint8_t> verifyTypes_;
    std::vector<uint8_t> verified_;                 // image of the last accepted capsule
    std::vector<uint32_t> programsAtVerification_;  // per block, when it was accepted
    std::vector<std::string> findings_;
    std::vector<uint32_t> marks_;  // state bytes this firmware marked in place
    std::vector<StepRecordSeen> steps_;
    std::function<void(const StepRecordSeen&)> listener_;
};

}  // namespace vboard
