// The machine's named mutexes as its object manager keeps them: owner (a thread of this
// process, or another program for a time), recursion count, abandonment, and the handles this
// process holds with the access each grants. Waiting and the clock belong to the board.
// Not modelled: a thread that ends owning a mutex (Windows abandons it then; the libraries
// hold one only within a call), handles being closed, and the object's security.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/vboard/board.h"

namespace vboard {

class NamedMutexes {
public:
    struct Object {
        std::string name;  // "" for an unnamed mutex, which no other program can open
        std::optional<std::thread::id> owner;  // a thread of this process
        uint32_t recursion = 0;
        bool abandoned = false;
        // Another program's hold, until otherUntilUs (UINT64_MAX: never); it then releases the
        // mutex, or ends without releasing it when otherAbandons.
        bool heldByOther = false;
        uint64_t otherUntilUs = 0;
        bool otherAbandons = false;
        // The program takes the mutex again for this long whenever this process releases it
        // (0: it does not).
        uint32_t otherAgainMs = 0;
        // Accesses of this process to the guarded ports during another program's hold, and
        // whether the current hold has been logged as a collision.
        uint32_t collisions = 0;
        bool collisionLogged = false;
        uint32_t handles = 0;
        uint32_t waiting = 0;
        uint32_t contended = 0;
    };

    // A new handle to the named mutex, or 0 when none of that name exists.
    uintptr_t Open(const char* name, uint32_t access);
    // A new handle to the named mutex, made first when it does not exist (then initialOwner
    // gives it to `self`); *existed tells which. A null name makes an unnamed one.
    uintptr_t Create(const char* name, bool initialOwner, std::thread::id self, bool* existed);
    // The object behind a handle of this process that grants `access`; null otherwise.
    Object* Lookup(uintptr_t handle, uint32_t access);
    std::string NameOf(uintptr_t handle) const;

    // For the side door: the named object, made when missing; or null when missing.
    Object& Named(const std::string& name);
    const Object* Find(const std::string& name) const;
    Object* FindNamed(const std::string& name) { return FindMutable(name); }

    // Ends another program's hold whose time has come.
    static void Settle(Object& m, uint64_t nowUs);
    // Takes the mutex for `self` when it may: the wait's result (WAIT_OBJECT_0, or
    // WAIT_ABANDONED once after an owner ended holding it), or nullopt while another holds it.
    static std::optional<uint32_t> TryTake(Object& m, std::thread::id self);
    static SharedMutexState StateOf(const Object& m);
    // Another program holds the mutex and, not hung, drives the ports it guards.
    static bool OtherDrives(const Object& m) {
        return m.heldByOther && m.otherUntilUs != UINT64_MAX;
    }

private:
    Object* FindMutable(const std::string& name);
    uintptr_t NewHandle(Object& m, uint32_t access);

    struct Handle {
        Object* object;
        uint32_t access;
    };
    std::vector<std::unique_ptr<Object>> objects_;
    std::map<uintptr_t, Handle> handles_;
    uintptr_t nextHandle_ = 0x104;  // kernel handles are multiples of 4
};

}  // namespace vboard
