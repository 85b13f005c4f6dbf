// The firmware's flash side: construction, the buffers and DSDT names, and the side door.
#include "sim/vboard/flash_firmware.h"

#include <cstring>

#include "romflash/flash_records.h"
#include "sim/vboard/flash_facts.h"
#include "sim/vboard/flash_image.h"

namespace vboard {

namespace {

// Where the firmware keeps the buffers it announces, inside its reserved block.
constexpr uint64_t kQfbkRecord = kFirmwareBufferBase + 0x0000;
constexpr uint64_t kQvbkRecord = kFirmwareBufferBase + 0x0040;
constexpr uint64_t kParamBlock = kFirmwareBufferBase + 0x1000;
constexpr uint64_t kPolicy = kFirmwareBufferBase + 0x2000;
constexpr uint64_t kLoadRequest = kFirmwareBufferBase + 0x3000;
constexpr uint64_t kUpdateRequest = kFirmwareBufferBase + 0x4000;
constexpr uint64_t kVariableHeader = kFirmwareBufferBase + 0x5000;
constexpr uint64_t kVariableRequest = kFirmwareBufferBase + 0x6000;
constexpr uint64_t kVariableName = kFirmwareBufferBase + 0x7000;
constexpr uint64_t kFlashData = kFirmwareBufferBase + 0x20000;
constexpr uint64_t kLoadData = kFirmwareBufferBase + 0x40000;
constexpr uint64_t kVariableData = kFirmwareBufferBase + 0x60000;
constexpr uint8_t kUnwrittenBufferByte = 0xCC;
constexpr uint32_t kBlockCount = flashhw::kFlashSize / flashhw::kBlockSize;
// Rounds up: 0x1001000 bytes in chunks of 0x10000 make 257, the last one holding only 0x1000
// bytes.
constexpr uint32_t kChunkCount =
    (flashhw::kCapsuleSize + flashhw::kImageLoadDataSize - 1) / flashhw::kImageLoadDataSize;

// The records that announce the buffers, inside the buffer area at `area`.
void WriteBufferRecords(uint8_t* area) {
    romflash::FlashBufferRecord qfbk{};
    std::memcpy(qfbk.reserved, "QFBKREC1", sizeof qfbk.reserved);
    qfbk.dataBuffer = uint32_t(kFlashData);
    qfbk.paramBlock = uint32_t(kParamBlock);
    qfbk.policy = uint32_t(kPolicy);
    qfbk.loadRequest = uint32_t(kLoadRequest);
    qfbk.loadData = uint32_t(kLoadData);
    qfbk.updateRequest = uint32_t(kUpdateRequest);
    std::memcpy(area + (kQfbkRecord - kFirmwareBufferBase), &qfbk, sizeof qfbk);
    romflash::VariableBufferRecord qvbk{};
    std::memcpy(qvbk.reserved, "QVBKREC1", sizeof qvbk.reserved);
    qvbk.callHeader = uint32_t(kVariableHeader);
    qvbk.request = uint32_t(kVariableRequest);
    qvbk.name = uint32_t(kVariableName);
    qvbk.data = uint32_t(kVariableData);
    std::memcpy(area + (kQvbkRecord - kFirmwareBufferBase), &qvbk, sizeof qvbk);
}

}  // namespace

// Lists only the records the settings enable, in step with the two address getters at the end,
// which return 0 for a name left out here. The addresses are narrowed to 32 bits, so the buffer
// area has to lie below 4 GiB.
std::vector<std::pair<std::string, uint32_t>> FlashFirmware::DsdtNames(const FlashSettings& s) {
    std::vector<std::pair<std::string, uint32_t>> names;
    if (s.qfbk) {
        names.emplace_back(flashhw::kFlashBufferName, uint32_t(kQfbkRecord));
    }
    if (s.qvbk) {
        names.emplace_back(flashhw::kVariableBufferName, uint32_t(kQvbkRecord));
    }
    return names;
}

FlashFirmware::FlashFirmware(std::mutex& lock, PhysicalMemory& memory, PortBus& ports,
                             ApmControlPort& apm, VariableStore& variables,
                             const FlashSettings& settings, std::function<void(uint64_t)> wait)
    : lock_(lock),
      memory_(memory),
      variables_(variables),
      settings_(settings),
      // The window is RAM to the mapping table: direct pointers, no per-byte snapshots. The
      // chip puts back what software wrote through it (AfterUnmap). It takes the chip's bytes
      // when something first reaches it, before a mapping's pointer is handed out.
      window_(memory_.AddLazy(flashhw::kFlashWindowBase, flashhw::kFlashSize, RegionKind::Ram,
                              "flash window",
                              [this](uint8_t* bytes) {
                                  std::memcpy(bytes, Chip().Bytes().data(), flashhw::kFlashSize);
                              })),
      wait_(std::move(wait)) {
    // The firmware's buffers hold what its own earlier use left, neither zeros nor erased
    // flash, so a terminator or field a caller leaves unwritten shows as that. They are built
    // when something first reaches them: a process that never does pays nothing for them.
    memory_.AddLazy(kFirmwareBufferBase, kFirmwareBufferSize, RegionKind::Ram, "firmware buffers",
                    [](uint8_t* bytes) {
                        std::memset(bytes, kUnwrittenBufferByte, kFirmwareBufferSize);
                        WriteBufferRecords(bytes);
                    });

    for (size_t i = 0; i < settings_.cmos.size() && i < 128; ++i) {
        cmos_.Write(kCmosIndexOffset, uint32_t(i), 1);
        cmos_.Write(kCmosDataOffset, settings_.cmos[i], 1);
    }
    cmos_.ClearLog();
    ports.Attach(flashhw::kCmosIndexPort, kCmosPortCount, cmos_, flashhw::kCmosIndexPort);
    ports.Attach(flashhw::kPostCodePort, 1, post_, flashhw::kPostCodePort);
    ports.Attach(flashhw::kFlashCommandPort, 1, commandPort_, flashhw::kFlashCommandPort);

    for (uint8_t smi : {flashhw::kSmiFlashBegin, flashhw::kSmiFlashRead, flashhw::kSmiFlashErase,
                        flashhw::kSmiFlashWrite, flashhw::kSmiFlashEnd}) {
        apm.Register(smi, [this, smi](const KvioRegisterSet* r) { ServeFlash(smi, r); });
    }
    apm.Register(flashhw::kSmiPolicy, [this](const KvioRegisterSet* r) { ServePolicy(r); });
    apm.Register(flashhw::kSmiImageLoad, [this](const KvioRegisterSet* r) { ServeImageLoad(r); });
    apm.Register(flashhw::kSmiVerify, [this](const KvioRegisterSet* r) { ServeVerify(r); });
    apm.Register(flashhw::kSmiVariable, [this](const KvioRegisterSet* r) { ServeVariable(r); });
    chunkLoaded_.assign(kChunkCount, false);
}

// Builds the chip over the shared default image and lays the profile's blocks on top; with no
// blocks it goes on sharing that image. The chip gets settings_.faults by reference, so later
// changes to the faults reach it, and a power cut it disarms is disarmed in the settings too. It
// takes no lock; the side door calls it with lock_ held.
FlashChip& FlashFirmware::Chip() {
    if (!chip_) {
        chip_ = std::make_unique<FlashChip>(window_, settings_.faults, wait_, &DefaultBoardImage());
        for (const auto& [offset, bytes] : settings_.blocks) {
            chip_->Patch(offset, bytes.data(), uint32_t(bytes.size()));
        }
    }
    return *chip_;
}

// Produces settings from which an equal board can be built, storing only the blocks whose bytes
// differ from the default image. It does not build the chip for this, and it takes no lock itself.
FlashSettings FlashFirmware::Settings() const {
    FlashSettings s = settings_;
    s.blocks.clear();
    if (!chip_) {
        // The chip would hold the default image with the profile's blocks over it: the blocks
        // that differ from the default are the ones that still differ.
        for (const auto& [offset, bytes] : settings_.blocks) {
            const uint8_t* base = DefaultBoardImage().data() + offset;
            // Compares a whole block, so each entry of settings_.blocks must hold at least
            // kBlockSize bytes and start that far before the end of the image.
            if (std::memcmp(base, bytes.data(), flashhw::kBlockSize) != 0) {
                s.blocks[offset] = bytes;
            }
        }
    } else {
        const std::vector<uint8_t>& base = DefaultBoardImage();
        const std::vector<uint8_t>& now = chip_->Bytes();
        // A chip that still shares the default image differs from it nowhere.
        for (uint32_t at = 0; &now != &base && at < flashhw::kFlashSize;
             at += flashhw::kBlockSize) {
            if (std::memcmp(base.data() + at, now.data() + at, flashhw::kBlockSize) != 0) {
                // Indexing creates the entry, so only differing blocks appear. The test is on
                // content: a block that was changed and then put back is not saved.
                s.blocks[at].assign(now.begin() + at, now.begin() + at + flashhw::kBlockSize);
            }
        }
    }
    s.cmos.resize(128);
    for (uint8_t i = 0; i < 128; ++i) {
        s.cmos[i] = cmos_.Byte(i);
    }
    return s;
}

// Decodes a step record, adds a checksum of the data buffer as it stands now, and logs the result.
// The listener is returned instead of called so that the caller can run it after releasing the
// lock; a listener that calls the side door would otherwise block on lock_. The returned function
// may be empty.
std::function<void(const StepRecordSeen&)> FlashFirmware::OnStep(uintptr_t callback,
                                                                 const KvioStepRecord& record,
                                                                 StepRecordSeen* seen) {
    romflash::FlashStepRecord step;
    std::memcpy(&step, record.bytes, sizeof step);
    uint32_t dataChecksum = 0;
    // The length comes from the record, so it is bounded before it sizes the copy; a longer one
    // keeps the checksum at 0.
    if (step.length <= flashhw::kFlashDataBufferSize) {
        uint32_t sum = 0;
        std::vector<uint8_t> data(step.length);
        memory_.Read(step.dataBuffer, data.data(), data.size());
        // Sums whole dwords only: a length of 10 covers offsets 0 and 4 and leaves out the last
        // two bytes.
        for (uint32_t i = 0; i + 4 <= step.length; i += 4) {
            uint32_t word;
            std::memcpy(&word, data.data() + i, 4);
            sum += word;
        }
        // Dwords 1 and 2 sum to 3 and give 0xFFFFFFFC. A length below 4 gives 0xFFFFFFFF, which
        // stays distinct from the 0 of an oversized record.
        dataChecksum = ~sum;
    }
    *seen = StepRecordSeen{callback,      step.dataBuffer, step.offset, step.length,
                           step.checksum, step.command,    dataChecksum};
    steps_.push_back(*seen);
    return listener_;
}

// --- side door ---

bool FlashFirmware::ContentsBuilt() const {
    std::lock_guard guard(lock_);
    return chip_ != nullptr;
}

// Returns a copy, so the caller's bytes stay put when the flash changes after the lock is
// released.
std::vector<uint8_t> FlashFirmware::Image() const {
    std::lock_guard guard(lock_);
    // Looking at the flash is a first use like any other: it builds the chip.
    return const_cast<FlashFirmware*>(this)->Chip().Bytes();
}

void FlashFirmware::SetImage(const std::vector<uint8_t>& image) {
    std::lock_guard guard(lock_);
    // Only a full image may skip the default contents. A shorter one goes through Load, which
    // replaces the front and keeps the default image and the profile's blocks behind it. The new
    // chip starts with zero counters, so both ways leave them cleared.
    if (!chip_ && image.size() >= flashhw::kFlashSize) {
        // The whole chip is replaced: what it would have held first does not matter.
        chip_ = std::make_unique<FlashChip>(window_, settings_.faults, wait_, image);
        return;
    }
    Chip().Load(image);
}

void FlashFirmware::PatchImage(uint32_t offset, const void* bytes, uint32_t n) {
    std::lock_guard guard(lock_);
    Chip().Patch(offset, bytes, n);
}

std::vector<uint32_t> FlashFirmware::EraseCounts() const {
    std::lock_guard guard(lock_);
    return chip_ ? chip_->EraseCounts() : std::vector<uint32_t>(kBlockCount, 0);
}

std::vector<uint32_t> FlashFirmware::ProgramCounts() const {
    std::lock_guard guard(lock_);
    return chip_ ? chip_->ProgramCounts() : std::vector<uint32_t>(kBlockCount, 0);
}

FlashCounters FlashFirmware::Counters() const {
    std::lock_guard guard(lock_);
    return chip_ ? chip_->Counters() : FlashCounters{};  // a new chip has counted nothing
}

// Clears the counters and logs but not the state of an update: an open session, the loaded chunks
// and the findings stay.
void FlashFirmware::ClearCounters() {
    std::lock_guard guard(lock_);
    if (chip_) {
        chip_->ClearCounters();
    }
    serviceLog_.clear();
    commandPort_.log_.clear();
    post_.ClearLog();
    cmos_.ClearLog();
    steps_.clear();
    verifyTypes_.clear();
    clearNvRequests_ = 0;
    violations_.clear();
}

bool FlashFirmware::PoweredOff() const {
    std::lock_guard guard(lock_);
    return ChipOff();
}

void FlashFirmware::Restart() {
    std::lock_guard guard(lock_);
    // Builds the chip if nothing has yet, and through the shared faults disarms a pending power
    // cut. The service logs and findings are kept, so what led up to the restart can still be
    // read.
    Chip().Restart();
    session_ = false;  // the firmware starts again without a flash session
    // SMRAM does not survive a restart: the loaded and the verified capsule are gone.
    capsule_.clear();
    verified_.clear();
    chunkLoaded_.assign(chunkLoaded_.size(), false);
    chunksLoaded_ = 0;
}

void FlashFirmware::SetSecureFlashMode(SecureFlashMode mode) {
    std::lock_guard guard(lock_);
    settings_.secureFlash = mode;
}

// The log getters return copies made under the lock; a reference would be read while the services
// append to the log.
std::vector<FlashServiceCall> FlashFirmware::ServiceLog() const {
    std::lock_guard guard(lock_);
    return serviceLog_;
}

std::vector<uint8_t> FlashFirmware::FlashCommandPortLog() const {
    std::lock_guard guard(lock_);
    return commandPort_.log_;
}

bool FlashFirmware::SessionOpen() const {
    std::lock_guard guard(lock_);
    // Uses ChipOff because PoweredOff would lock the same non-recursive mutex again.
    return session_ && !ChipOff();
}

std::vector<std::string> FlashFirmware::ServiceViolations() const {
    std::lock_guard guard(lock_);
    return violations_;
}

uint32_t FlashFirmware::ClearNvRequests() const {
    std::lock_guard guard(lock_);
    return clearNvRequests_;
}

uint32_t FlashFirmware::ChunksLoaded() const {
    std::lock_guard guard(lock_);
    return chunksLoaded_;
}

std::vector<std::string> FlashFirmware::Findings() const {
    std::lock_guard guard(lock_);
    return findings_;
}

std::vector<uint8_t> FlashFirmware::VerifyRequestTypes() const {
    std::lock_guard guard(lock_);
    return verifyTypes_;
}

std::vector<uint8_t> FlashFirmware::PostCodes() const {
    std::lock_guard guard(lock_);
    return post_.Codes();
}

uint8_t FlashFirmware::Cmos(uint8_t index) const {
    std::lock_guard guard(lock_);
    return cmos_.Byte(index);
}

std::vector<std::pair<uint8_t, uint8_t>> FlashFirmware::CmosWrites() const {
    std::lock_guard guard(lock_);
    return cmos_.Writes();
}

std::vector<StepRecordSeen> FlashFirmware::StepRecords() const {
    std::lock_guard guard(lock_);
    return steps_;
}

// A step already handed to the old listener by OnStep may still reach it after this returns, since
// OnStep gives out a copy.
void FlashFirmware::SetStepListener(std::function<void(const StepRecordSeen&)> listener) {
    std::lock_guard guard(lock_);
    listener_ = std::move(listener);
}

// The constructor writes the record into memory either way; this reports 0 when the DSDT does not
// name it.
uint64_t FlashFirmware::FlashBufferRecordAddress() const {
    return settings_.qfbk ? kQfbkRecord : 0;
}

uint64_t FlashFirmware::VariableBufferRecordAddress() const {
    return settings_.qvbk ? kQvbkRecord : 0;
}

}  // namespace vboard
