// The firmware's side of the ACPI global lock: it takes the FACS lock word when it needs the
// shared hardware, uses that hardware while it holds the word in virtual time, and follows the
// pending/release handshake with the OS. It runs when virtual time passes and on the OS's
// release signal.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>

#include "sim/vboard/board.h"

namespace vboard {

// What the firmware does with the shared devices while it holds the lock.
struct FirmwareLockWork {
    std::function<void()> acquired;  // right after the firmware took the word
    std::function<bool()> finish;    // before it lets go; false: not done yet, poll again
};

class FirmwareLockAgent {
public:
    // word: the FACS lock word in board memory; signalOs: raise GBL_STS for the OS.
    void Attach(uint32_t* word, std::function<void()> signalOs) {
        word_ = word;
        signalOs_ = std::move(signalOs);
    }
    void SetWork(FirmwareLockWork work) { work_ = std::move(work); }
    Board::GlobalLockAgent& Counters() { return counters_; }
    const Board::GlobalLockAgent& Counters() const { return counters_; }
    uint32_t Word() const;
    bool Holding() const { return state_ == State::Holding; }
    bool Idle() const { return state_ == State::Idle; }

    // A firmware request for the lock; requests made while one is running queue behind it.
    void Take(uint32_t holdMs, uint64_t nowUs);
    // Takes a free word at once for holdUs (between an OS read and its compare-exchange);
    // does nothing while the firmware is busy or the word is owned.
    void Churn(uint32_t holdUs, uint64_t nowUs);
    void Poll(uint64_t nowUs);
    void OnReleaseSignal(uint64_t nowUs);

private:
    enum class State { Idle, Holding, Waiting };
    void Start(uint64_t holdUs, uint64_t nowUs);
    void SetState(State state);
    bool TryAcquire();
    void Release();

    uint32_t* word_ = nullptr;
    std::function<void()> signalOs_;
    FirmwareLockWork work_;
    Board::GlobalLockAgent counters_;
    State state_ = State::Idle;
    uint64_t holdUs_ = 0;
    uint64_t releaseAtUs_ = 0;
    std::deque<uint64_t> queued_;  // hold times in microseconds
};

}  // namespace vboard
