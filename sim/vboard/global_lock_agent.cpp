// Global lock protocol of the firmware. The OS changes the same word concurrently through its
// own mapping, so every change is a compare-exchange on the word in place.
#include "sim/vboard/global_lock_agent.h"

#include <atomic>

#include "sim/vboard/acpi_contract.h"

namespace vboard {

uint32_t FirmwareLockAgent::Word() const {
    return std::atomic_ref<uint32_t>(*word_).load();
}

bool FirmwareLockAgent::TryAcquire() {
    std::atomic_ref<uint32_t> word(*word_);
    uint32_t old = word.load();
    uint32_t desired = 0;
    do {
        // Free: take ownership. Owned: mark pending so the owner signals its release.
        desired = (old & acpi_hw::kGlobalLockOwned) != 0
                      ? old | acpi_hw::kGlobalLockOwned | acpi_hw::kGlobalLockPending
                      : (old & ~acpi_hw::kGlobalLockPending) | acpi_hw::kGlobalLockOwned;
    } while (!word.compare_exchange_weak(old, desired));
    return (old & acpi_hw::kGlobalLockOwned) == 0;
}

void FirmwareLockAgent::Release() {
    std::atomic_ref<uint32_t> word(*word_);
    uint32_t old = word.load();
    while (!word.compare_exchange_weak(
        old, old & ~(acpi_hw::kGlobalLockOwned | acpi_hw::kGlobalLockPending))) {
    }
    if ((old & acpi_hw::kGlobalLockPending) != 0 && signalOs_) {
        signalOs_();  // the OS is waiting: tell it through GBL_STS
    }
}

void FirmwareLockAgent::Start(uint32_t holdMs, uint64_t nowUs) {
    holdMs_ = holdMs;
    if (TryAcquire()) {
        ++counters_.acquisitions;
        state_ = State::Holding;
        releaseAtUs_ = nowUs + uint64_t(holdMs) * 1000;
    } else {
        ++counters_.pendingSeen;
        state_ = State::Waiting;
    }
}

void FirmwareLockAgent::Take(uint32_t holdMs, uint64_t nowUs) {
    if (state_ != State::Idle) {
        queued_.push_back(holdMs);
        return;
    }
    Start(holdMs, nowUs);
    Poll(nowUs);  // a hold of 0 ms releases at once
}

void FirmwareLockAgent::Poll(uint64_t nowUs) {
    while (state_ == State::Holding && nowUs >= releaseAtUs_) {
        Release();
        state_ = State::Idle;
        if (!queued_.empty()) {
            const uint32_t next = queued_.front();
            queued_.pop_front();
            Start(next, nowUs);
        }
    }
}

void FirmwareLockAgent::OnReleaseSignal(uint64_t nowUs) {
    if (state_ != State::Waiting) {
        return;
    }
    // The OS has cleared the word; if another owner slipped in, pending is set again.
    Start(holdMs_, nowUs);
    Poll(nowUs);
}

}  // namespace vboard
