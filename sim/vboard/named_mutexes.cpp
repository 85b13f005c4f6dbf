// Named mutexes of the machine: lookup by name, handles with their access, ownership.
#include "sim/vboard/named_mutexes.h"

#include "platform/os.h"

namespace vboard {

NamedMutexes::Object* NamedMutexes::FindMutable(const std::string& name) {
    // Exact match by linear scan. Unnamed mutexes are skipped, so an empty name finds nothing and
    // two unnamed ones never merge.
    for (const auto& m : objects_) {
        if (!m->name.empty() && m->name == name) {
            return m.get();
        }
    }
    return nullptr;
}

const NamedMutexes::Object* NamedMutexes::Find(const std::string& name) const {
    return const_cast<NamedMutexes*>(this)->FindMutable(name);
}

NamedMutexes::Object& NamedMutexes::Named(const std::string& name) {
    if (Object* m = FindMutable(name)) {
        return *m;
    }
    // Objects sit behind unique_ptr, so pointers kept in handles stay valid when the vector grows.
    objects_.push_back(std::make_unique<Object>());
    objects_.back()->name = name;
    return *objects_.back();
}

uintptr_t NamedMutexes::NewHandle(Object& m, uint32_t access) {
    // Values run 0x104, 0x108 and so on, which leaves 0 free for Open to report failure.
    const uintptr_t handle = nextHandle_;
    nextHandle_ += 4;
    handles_[handle] = Handle{&m, access};
    ++m.handles;
    return handle;
}

uintptr_t NamedMutexes::Open(const char* name, uint32_t access) {
    Object* m = name != nullptr && *name != '\0' ? FindMutable(name) : nullptr;
    return m != nullptr ? NewHandle(*m, access) : 0;
}

uintptr_t NamedMutexes::Create(const char* name, bool initialOwner, std::thread::id self,
                               bool* existed) {
    const bool named = name != nullptr && *name != '\0';
    Object* m = named ? FindMutable(name) : nullptr;
    *existed = m != nullptr;
    if (m == nullptr) {
        objects_.push_back(std::make_unique<Object>());
        m = objects_.back().get();
        m->name = named ? name : "";
        if (initialOwner) {  // ignored for a mutex that exists already
            m->owner = self;
            m->recursion = 1;
        }
    }
    // Creator handles get full access even when the mutex already existed; Open grants just what
    // was asked.
    return NewHandle(*m, win32::kMutexAllAccess);
}

NamedMutexes::Object* NamedMutexes::Lookup(uintptr_t handle, uint32_t access) {
    auto it = handles_.find(handle);
    // Every requested bit must be granted: a handle with bits 01 fails a request for 11. A request
    // of 0 passes for any known handle.
    if (it == handles_.end() || (it->second.access & access) != access) {
        return nullptr;
    }
    return it->second.object;
}

std::string NamedMutexes::NameOf(uintptr_t handle) const {
    auto it = handles_.find(handle);
    return it != handles_.end() ? it->second.object->name : "";
}

// TryTake checks heldByOther without looking at the clock, so an expired hold blocks it until this
// has run.
void NamedMutexes::Settle(Object& m, uint64_t nowUs) {
    if (m.heldByOther && nowUs >= m.otherUntilUs) {
        m.heldByOther = false;
        m.abandoned = m.otherAbandons;
    }
}

std::optional<uint32_t> NamedMutexes::TryTake(Object& m, std::thread::id self) {
    if (m.heldByOther || (m.owner && *m.owner != self)) {
        return std::nullopt;
    }
    m.owner = self;
    // A first take moves recursion from 0 to 1, a repeat by the same thread to 2. An abandoned
    // mutex is still acquired; clearing the flag makes the next take return kWaitObject0.
    ++m.recursion;
    if (m.abandoned) {
        m.abandoned = false;
        return win32::kWaitAbandoned;
    }
    return win32::kWaitObject0;
}

SharedMutexState NamedMutexes::StateOf(const Object& m) {
    // Values are matched by position, so their order must follow the fields of SharedMutexState.
    return SharedMutexState{m.recursion, m.heldByOther, m.abandoned, m.handles,
                            m.waiting,   m.contended,   m.collisions};
}

}  // namespace vboard
