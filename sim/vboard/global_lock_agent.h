// The firmware's side of the ACPI global lock: it takes the FACS lock word when it needs the
// shared hardware, holds it for a while in virtual time, and follows the pending/release
// handshake with the OS. It runs when virtual time passes and on the OS's release signal.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>

#include "sim/vboard/board.h"

namespace vboard {

class FirmwareLockAgent {
public:
    // word: the FACS lock word in board memory; signalOs: raise GBL_STS for the OS.
    void Attach(uint32_t* word, std::function<void()> signalOs) {
        word_ = word;
        signalOs_ = std::move(signalOs);
    }
    Board::GlobalLockAgent& Counters() { return counters_; }
    const Board::GlobalLockAgent& Counters() const { return counters_; }
    uint32_t Word() const;
    bool Holding() const { return state_ == State::Holding; }

    // A firmware request for the lock; requests made while one is running queue behind it.
    void Take(uint32_t holdMs, uint64_t nowUs);
    void Poll(uint64_t nowUs);
    void OnReleaseSignal(uint64_t nowUs);

private:
    enum class State { Idle, Holding, Waiting };
    void Start(uint32_t holdMs, uint64_t nowUs);
    bool TryAcquire();
    void Release();

    uint32_t* word_ = nullptr;
    std::function<void()> signalOs_;
    Board::GlobalLockAgent counters_;
    State state_ = State::Idle;
    uint32_t holdMs_ = 0;
    uint64_t releaseAtUs_ = 0;
    std::deque<uint32_t> queued_;
};

}  // namespace vboard
