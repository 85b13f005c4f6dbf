// Shared helpers of the update library's tests: capsules built from sample images, a scenario
// runner that allows the buffers the library keeps for the process, and region lookups.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "romflash/flash_records.h"
#include "romflash/romflash.h"
#include "sim/vboard/board.h"
#include "sim/vboard/flash_facts.h"
#include "sim/vboard/flash_image.h"
#include "tests/romflash/step_audit.h"

namespace romflash_test {

using Bytes = std::vector<uint8_t>;

// Caller identifier that makes an update write (group 1, not 0x0101).
constexpr uint32_t kWritingCaller = 0x0100;

const vboard::flashhw::FlashArea& Region(const char* name);
Bytes CapsuleOf(const vboard::ImageOptions& options);
Bytes CapsuleOfImage(const Bytes& image);
// The default board's profile, made once per process.
const nlohmann::ordered_json& DefaultBoard();
// The image the board's flash starts with, with other options applied on top.
vboard::ImageOptions BoardOptions();

// Runs body on a fresh board in a child process; at the end no mapping or allocation may be
// left beyond the buffers the library keeps for the process.
void OnBoard(const nlohmann::ordered_json& profile, const std::function<void(vboard::Board&)>& body,
             const std::function<void(vboard::Board&)>& prepare = {});

// Watches every step record the library hands to the tool's callback, with FWXP_block_count
// as the callback sees it, while it lives.
class StepAudit {
public:
    explicit StepAudit(vboard::Board& board);
    ~StepAudit();
    StepAudit(const StepAudit&) = delete;
    StepAudit& operator=(const StepAudit&) = delete;

    const std::vector<StepEntry>& Entries() const { return entries_; }
    // StepProblems of an update that started from `start` blocks, with the board's flash data
    // buffer and the service calls since the audit began.
    std::vector<std::string> Problems(uint32_t start) const;

private:
    vboard::Board& board_;
    size_t serviceStart_;  // service calls before the audit began
    std::vector<StepEntry> entries_;
};

// The callback value that the harness passes to check and update calls.
constexpr uintptr_t kHarnessCallback = 0x5EC0;

// Check then update, as the tool does, with the harness's callback; every step record of the
// update must pass StepAudit::Problems. `between` runs after a successful check (a pre-check the
// tool makes, a fault). Returns the update's result (or the check's failure).
uint32_t CheckThenUpdate(Bytes& capsule, uint32_t flags = 0,
                         const std::function<void()>& between = {});

// 4 KB blocks in [offset, offset+size) whose erase or program count is non-zero.
std::vector<uint32_t> TouchedBlocks(const std::vector<uint32_t>& counts, uint32_t offset,
                                    uint32_t size);

}  // namespace romflash_test
