// The machine's named mutexes behind kernel32's mutex calls, and the side door through which
// tests play another program that holds them. Waits run on the board clock: a mutex another
// program holds moves the clock to its release or to the timeout, and a wait blocked by another
// thread of this process ends at its release or when the clock passes the timeout.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "platform/os.h"
#include "sim/vboard/board_impl.h"
#include "sim/vboard/sharing_program.h"

namespace vboard {

// Plays a second program that holds, polls or abandons named mutexes, and answers this process's
// own mutex calls from the same objects. The side door records a hold in TakeForOther; waits,
// releases and port accesses then act on those fields. A hold ends by the board clock, so taking,
// waiting, reporting and port accesses first call Settle with nowUs_ to bring the object up to
// date. The entry points that take mutex_ do so for their whole run.
void BoardImpl::TakeForOther(const std::string& name, uint32_t holdMs, bool abandons, bool again) {
    std::lock_guard lock(mutex_);
    NamedMutexes::Object& m = mutexes_.Named(name);
    NamedMutexes::Settle(m, nowUs_);
    if (m.owner || m.heldByOther) {
        throw std::logic_error("shared mutex " + name + " is held already");
    }
    m.heldByOther = true;
    m.abandoned = false;  // the program's own wait consumed it
    // Widened before multiplying, since 5,000,000 ms is 5,000,000,000 us and would overflow 32
    // bits. A hold of 50 ms taken at 2,000,000 us ends at 2,050,000.
    m.otherUntilUs = holdMs == kHoldForever ? UINT64_MAX : nowUs_ + uint64_t(holdMs) * 1000;
    m.otherAbandons = abandons;
    // Zero means the program does not come back for the mutex, so a hold without end or of 0 ms is
    // never repeated.
    m.otherAgainMs = again && holdMs != kHoldForever ? holdMs : 0;
    m.collisionLogged = false;
}

// Takes no lock although it reads and changes guarded state, so the caller must already hold
// mutex_.
void BoardImpl::SharingProgramsRun(uint16_t port, bool write) {
    const SharedBus bus = SharedBusOf(port, smbusBase_);
    if (bus == SharedBus::None) {
        return;
    }
    const std::string& name = bus == SharedBus::Smbus ? kSmbusMutexName : kIsaBusMutexName;
    NamedMutexes::Object* m = mutexes_.FindNamed(name);
    if (m == nullptr) {
        return;
    }
    NamedMutexes::Settle(*m, nowUs_);
    if (!NamedMutexes::OtherDrives(*m)) {
        return;
    }
    // The program polls the first device on the bus.
    const uint8_t device = smbusDevices_.empty() ? 0 : smbusDevices_.begin()->first;
    RunProgramSequence(bus, ports_, smbus_.get(), device);
    ++m->collisions;
    // Each access during a hold is counted, but only the first is described; a new hold clears the
    // flag and so gets its own line.
    if (!m->collisionLogged) {
        m->collisionLogged = true;
        char line[160];
        std::snprintf(line, sizeof line,
                      "port 0x%X %s while another program held %s and drove its ports", port,
                      write ? "written" : "read", name.c_str());
        portCollisions_.push_back(line);
    }
}

std::vector<std::string> BoardImpl::SharedPortCollisions() const {
    std::lock_guard lock(mutex_);
    return portCollisions_;
}

std::vector<std::string> BoardImpl::TakeSharedPortCollisions() {
    std::lock_guard lock(mutex_);
    // Hands the list over and leaves it empty, so a second call returns only collisions logged
    // since the first.
    return std::exchange(portCollisions_, {});
}

void BoardImpl::HoldSharedMutex(const std::string& name, uint32_t holdMs) {
    TakeForOther(name, holdMs, false, false);
}

void BoardImpl::PollSharedMutex(const std::string& name, uint32_t holdMs) {
    TakeForOther(name, holdMs, false, true);
}

void BoardImpl::AbandonSharedMutex(const std::string& name, uint32_t afterMs) {
    TakeForOther(name, afterMs, true, false);
}

std::optional<SharedMutexState> BoardImpl::SharedMutex(const std::string& name) const {
    std::lock_guard lock(mutex_);
    const NamedMutexes::Object* m = mutexes_.Find(name);
    if (m == nullptr) {
        return std::nullopt;
    }
    // Settling changes the object, so this const query works on a copy and leaves the stored one
    // untouched.
    NamedMutexes::Object settled = *m;
    NamedMutexes::Settle(settled, nowUs_);
    return NamedMutexes::StateOf(settled);
}

std::string BoardImpl::SharedMutexName(uint64_t handle) const {
    std::lock_guard lock(mutex_);
    return mutexes_.NameOf(uintptr_t(handle));
}

uintptr_t BoardImpl::StandInOpenMutex(uint32_t access, const char* name) {
    std::lock_guard lock(mutex_);
    const uintptr_t handle = mutexes_.Open(name, access);
    Record(OpKind::MutexOpen, handle, 0, access, handle != 0 ? 0 : -1);
    return handle;
}

uintptr_t BoardImpl::StandInCreateMutex(bool initialOwner, const char* name) {
    std::lock_guard lock(mutex_);
    bool existed = false;
    const uintptr_t handle =
        mutexes_.Create(name, initialOwner, std::this_thread::get_id(), &existed);
    Record(OpKind::MutexCreate, handle, 0, initialOwner ? 1 : 0, existed ? 1 : 0);
    return handle;
}

// Tries to take the mutex, and if that fails either moves the clock or sleeps, then starts over.
// Whatever ended the wait, the next pass settles and tries again, so a spurious wake does no harm.
uint32_t BoardImpl::StandInWaitForSingleObject(uintptr_t handle, uint32_t milliseconds) {
    std::unique_lock lock(mutex_);
    NamedMutexes::Object* m = mutexes_.Lookup(handle, win32::kSynchronize);
    if (m == nullptr) {
        Record(OpKind::MutexWait, handle, milliseconds, win32::kWaitFailed, -1);
        return win32::kWaitFailed;
    }
    const auto self = std::this_thread::get_id();
    const uint64_t deadline =
        milliseconds == win32::kInfinite ? UINT64_MAX : nowUs_ + uint64_t(milliseconds) * 1000;
    bool counted = false;
    uint32_t result = win32::kWaitTimeout;
    for (;;) {
        NamedMutexes::Settle(*m, nowUs_);
        // Tried before the deadline is checked, so a timeout of 0 still gets a free mutex, and one
        // freed exactly at the deadline is taken.
        if (const auto taken = NamedMutexes::TryTake(*m, self)) {
            result = *taken;
            break;
        }
        if (nowUs_ >= deadline) {
            break;
        }
        if (m->heldByOther) {
            // With a hold ending at 1,050,000 us and a 20 ms wait begun at 1,000,000, until is
            // 1,020,000: the clock moves 20,000 us and the next pass returns the timeout.
            const uint64_t until = std::min(m->otherUntilUs, deadline);
            // Neither side has an end, so no clock step could finish this wait; stopping here
            // beats hanging the test.
            if (until == UINT64_MAX) {
                std::fputs("vboard: an infinite wait for a mutex held for ever\n", stderr);
                std::abort();
            }
            Wait(until - nowUs_);
            continue;
        }
        // One call counts as contended once, however many times it wakes and blocks again.
        if (!counted) {
            ++m->contended;
            counted = true;
        }
        ++m->waiting;
        mutexChanged_.wait(lock);
        --m->waiting;
    }
    Record(OpKind::MutexWait, handle, milliseconds, result, 0);
    return result;
}

bool BoardImpl::StandInReleaseMutex(uintptr_t handle) {
    std::lock_guard lock(mutex_);
    NamedMutexes::Object* m = mutexes_.Lookup(handle, win32::kMutexModifyState);
    const bool owner = m != nullptr && m->owner == std::this_thread::get_id();
    // Only the owner's call lowers the count, and the mutex becomes free at zero: taken twice, it
    // stays owned after the first release.
    if (owner && --m->recursion == 0) {
        m->owner.reset();
        // Done under the same lock as the release, so a thread of this process woken below finds
        // the mutex held by the program again and waits on the clock instead.
        if (m->otherAgainMs != 0 && !m->heldByOther) {
            // The polling program was waiting for it: its wait ends now.
            m->heldByOther = true;
            m->otherUntilUs = nowUs_ + uint64_t(m->otherAgainMs) * 1000;
            m->collisionLogged = false;
        }
        mutexChanged_.notify_all();
    }
    // The depth is read only when the caller is the owner, which also keeps a null m from being
    // dereferenced.
    Record(OpKind::MutexRelease, handle, 0, owner ? m->recursion : 0, owner ? 0 : -1);
    return owner;
}

}  // namespace vboard
