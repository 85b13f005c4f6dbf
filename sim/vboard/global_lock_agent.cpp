// Global lock protocol of the firmware. The OS changes the same word concurrently through its
// own mapping, so every change is a compare-exchange on the word in place. Once the firmware
// has set pending it waits for the OS's release signal and nothing else: a release that clears
// the word without signalling leaves it waiting for good, as the real firmware would.
#include "sim/vboard/global_lock_agent.h"

#include <atomic>

#include "sim/vboard/acpi_contract.h"

namespace vboard {

uint32_t FirmwareLockAgent::Word() const {
    return std::atomic_ref<uint32_t>(*word_).load();
}

void FirmwareLockAgent::SetState(State state) {
    state_ = state;
    counters_.waitingForRelease = state == State::Waiting;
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

void FirmwareLockAgent::Start(uint64_t holdUs, uint64_t nowUs) {
    holdUs_ = holdUs;
    if (TryAcquire()) {
        ++counters_.acquisitions;
        SetState(State::Holding);
        releaseAtUs_ = nowUs + holdUs;
        if (work_.acquired) {
            work_.acquired();
        }
    } else {
        ++counters_.pendingSeen;
        SetState(State::Waiting);
    }
}

void FirmwareLockAgent::Take(uint32_t holdMs, uint64_t nowUs) {
    const uint64_t holdUs = uint64_t(holdMs) * 1000;
    if (state_ != State::Idle) {
        queued_.push_back(holdUs);
        return;
    }
    Start(holdUs, nowUs);
    Poll(nowUs);  // a hold of 0 ms releases at once
}

void FirmwareLockAgent::Churn(uint32_t holdUs, uint64_t nowUs) {
    if (state_ != State::Idle || (Word() & acpi_hw::kGlobalLockOwned) != 0) {
        return;
    }
    ++counters_.churns;
    Start(holdUs, nowUs);
}

void FirmwareLockAgent::Poll(uint64_t nowUs) {
    while (state_ == State::Holding && nowUs >= releaseAtUs_) {
        if (work_.finish && !work_.finish()) {
            return;  // the firmware's sequence has not finished: it keeps the lock
        }
        Release();
        SetState(State::Idle);
        if (!queued_.empty()) {
            const uint64_t next = queued_.front();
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
    Start(holdUs_, nowUs);
    Poll(nowUs);
}

}  // namespace vboard
