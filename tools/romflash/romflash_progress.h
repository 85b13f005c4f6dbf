// Progress of the update library's write calls, from the step records it hands to the callback
// and from what the board's chip really carried out. A block counts as handled only once the
// board answered for it, and a region is named only once an erase or program in it was carried
// out: after a power cut or a firmware service that stopped answering, the library goes on
// counting blocks that nothing wrote. On a terminal a bar, redrawn at most ten times a second of
// the host's clock; elsewhere one line each time the update starts writing another region.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace romflash_tool {

// A step record as the callback sees it.
struct StepSeen {
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t checksum = 0;
    uint8_t command = 0;
    bool operator==(const StepSeen&) const = default;
};

// What the flash chip carried out so far: erases plus programs, and their modelled time.
struct ChipWork {
    uint64_t operations = 0;
    double micros = 0;
};

class UpdateProgress {
public:
    static constexpr std::chrono::milliseconds kRedrawInterval{100};

    UpdateProgress(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}

    // A line of its own (ends a bar first).
    void Stage(const std::string& text);
    // The modelled chip time the next write call should take (0: unknown, no time left shown).
    void Expect(double micros) { expectedMicros_ = micros; }
    // One step record; `left` is FWXP_block_count at the callback. A write call starts with its
    // begin record, which holds the block count its check left.
    void Step(const StepSeen& step, uint32_t left, const ChipWork& chip);
    // The write call returned.
    void End(const ChipWork& chip);

    // Of the last write call:
    uint32_t Total() const { return total_; }
    uint32_t Handled() const { return handled_; }
    bool Answering() const {
        return answering_;
    }  // the board carried out its last erase or program
    const std::vector<std::string>& RegionsWritten() const { return regions_; }
    std::optional<uint32_t> LastWritten() const { return lastWritten_; }

private:
    void Begin(uint32_t left, const ChipWork& chip);
    void Resolve(const ChipWork& chip);
    std::string Status(const ChipWork& chip) const;
    void Draw(const ChipWork& chip);
    void EndBar();

    std::FILE* out_;
    bool terminal_;
    double expectedMicros_ = 0;
    bool active_ = false;
    uint32_t total_ = 0;
    uint32_t handled_ = 0;
    uint32_t previousLeft_ = 0;
    double startMicros_ = 0;
    bool answering_ = true;
    StepSeen previous_;
    // The erase or program of the last record, until the next record shows whether the chip
    // carried it out; a write's count-down waits with it.
    std::optional<StepSeen> pending_;
    uint64_t pendingOperations_ = 0;
    int64_t pendingCount_ = 0;
    std::vector<std::string> regions_;
    std::string region_;  // where the last carried-out erase or program was
    std::optional<uint32_t> lastWritten_;
    bool bar_ = false;
    size_t barWidth_ = 0;
    std::optional<std::chrono::steady_clock::time_point> lastDraw_;
};

}  // namespace romflash_tool
