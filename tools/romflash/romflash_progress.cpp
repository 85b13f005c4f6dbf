#include "tools/romflash/romflash_progress.h"

#include <algorithm>

#include "romflash/layout.h"
#include "tools/romflash/romflash_report.h"

namespace romflash_tool {

namespace {

constexpr int kBarWidth = 40;

bool Changes(uint8_t command) {
    return command == romflash::kSmiFlashErase || command == romflash::kSmiFlashWrite;
}

std::string Seconds(double micros) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", micros / 1e6);
    return text;
}

}  // namespace

void UpdateProgress::Stage(const std::string& text) {
    EndBar();
    std::fprintf(out_, "%s\n", text.c_str());
}

void UpdateProgress::Begin(uint32_t left, const ChipWork& chip) {
    active_ = true;
    total_ = left;
    handled_ = 0;
    previousLeft_ = left;
    startMicros_ = chip.micros;
    answering_ = true;
    pending_.reset();
    regions_.clear();
    region_.clear();
    lastWritten_.reset();
    lastDraw_.reset();
}

// The record after an erase or program shows whether the chip carried it out.
void UpdateProgress::Resolve(const ChipWork& chip) {
    if (!pending_) {
        return;
    }
    const StepSeen op = *pending_;
    pending_.reset();
    if (chip.operations == pendingOperations_) {
        if (answering_ && !terminal_) {
            std::fprintf(out_, "the board stopped answering (%u/%u blocks handled)\n", handled_,
                         total_);
        }
        answering_ = false;
        return;
    }
    answering_ = true;
    handled_ = uint32_t(std::clamp<int64_t>(int64_t(handled_) + pendingCount_, 0, total_));
    lastWritten_ = op.offset;
    const std::string region = RegionOf(op.offset);
    if (region == region_) {
        return;
    }
    region_ = region;
    if (std::find(regions_.begin(), regions_.end(), region) == regions_.end()) {
        regions_.push_back(region);
    }
    if (!terminal_) {
        std::fprintf(out_, "writing %s (%s)\n", region.c_str(), Status(chip).c_str());
    }
}

void UpdateProgress::Step(const StepSeen& step, uint32_t left, const ChipWork& chip) {
    const bool begins = step.command == romflash::kSmiFlashBegin && !(active_ && step == previous_);
    if (begins) {
        Begin(left, chip);
    }
    if (!active_) {
        return;
    }
    Resolve(chip);
    const int64_t counted = int64_t(previousLeft_) - int64_t(left);
    previousLeft_ = left;
    // A block skipped as equal repeats the last record; a new erase or program is a new one.
    if (Changes(step.command) && !(step == previous_)) {
        pending_ = step;
        pendingOperations_ = chip.operations;
        pendingCount_ = counted;
    } else if (answering_) {
        handled_ = uint32_t(std::clamp<int64_t>(int64_t(handled_) + counted, 0, total_));
    }
    previous_ = step;
    if (terminal_) {
        const auto now = std::chrono::steady_clock::now();
        if (!lastDraw_ || now - *lastDraw_ >= kRedrawInterval) {
            lastDraw_ = now;
            Draw(chip);
        }
    }
}

void UpdateProgress::End(const ChipWork& chip) {
    if (active_) {
        Resolve(chip);
        if (terminal_ && bar_) {
            Draw(chip);
        }
    }
    active_ = false;
    EndBar();
}

std::string UpdateProgress::Status(const ChipWork& chip) const {
    std::string text = std::to_string(handled_) + "/" + std::to_string(total_) + " blocks";
    if (!answering_) {
        return text + ", the board is not answering";
    }
    if (expectedMicros_ > 0) {
        const double spent = chip.micros - startMicros_;
        text += ", " + Seconds(std::max(0.0, expectedMicros_ - spent)) + " left";
    }
    return text;
}

void UpdateProgress::Draw(const ChipWork& chip) {
    const int filled = total_ == 0 ? 0 : int(uint64_t(handled_) * kBarWidth / total_);
    std::string line = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') +
                       "] " + Status(chip) + (region_.empty() ? "" : "  " + region_);
    const size_t width = line.size();
    line.resize(std::max(width, barWidth_), ' ');  // covers the longer line before
    barWidth_ = width;
    std::fprintf(out_, "\r%s", line.c_str());
    std::fflush(out_);
    bar_ = true;
}

void UpdateProgress::EndBar() {
    if (bar_) {
        std::fprintf(out_, "\n");
        bar_ = false;
        barWidth_ = 0;
    }
}

}  // namespace romflash_tool
