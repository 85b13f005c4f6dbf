// Thin wrappers over KVIO; every physical register access maps its own page and unmaps it.
// Port reads and the MSR and CPUID wrappers have files of their own, so a library that never
// reads a port or an MSR imports neither function from KVIO.
#include "platform/primitives.h"

#include "platform/kvio.h"
#include "platform/trace_sink.h"

// Only the low byte goes out: a value of 0x1A5 is written as 0xA5.
void WritePortByte(uint32_t port, uint32_t value) {
    SetPortVal(port, value & 0xFF, 1);
}

void* MapPhysical(uintptr_t physical, uint32_t length, uintptr_t* handle) {
    return MapPhysToLin(physical, length, handle);
}

void UnmapPhysical(uintptr_t handle, void* linear) {
    UnmapPhysicalMemory(handle, linear);
}

namespace {

// The 4 KiB page that holds an address, mapped for the life of one access.
class PageMapping {
public:
    // Splits the address into page base and offset: 0xE06E0704 maps the page at 0xE06E0000 and
    // keeps offset 0x704.
    explicit PageMapping(uintptr_t address)
        : page_(static_cast<uint8_t*>(
              MapPhysical(address & ~uintptr_t(kPageMask), kPageSize, &handle_))),
          offset_(address & kPageMask) {}
    ~PageMapping() {
        if (page_ != nullptr) {
            UnmapPhysical(handle_, page_);
        }
    }
    // A copy would unmap the same page a second time in its destructor.
    PageMapping(const PageMapping&) = delete;
    PageMapping& operator=(const PageMapping&) = delete;

    // Null when the mapping failed, so callers test it before use. The access has to end inside
    // the one mapped page: a 4-byte access at offset 0xFFE would run past it. The volatile type
    // keeps the compiler from dropping or merging register accesses.
    template <typename T>
    volatile T* At() const {
        return page_ == nullptr ? nullptr : reinterpret_cast<volatile T*>(page_ + offset_);
    }

private:
    // Has to stay declared before page_: members are initialised in declaration order, and
    // MapPhysical fills the handle while page_ is being initialised. Placed after page_, its own
    // initialiser would reset the handle to 0 and the destructor would unmap with the wrong one.
    uintptr_t handle_ = 0;
    uint8_t* page_;
    uintptr_t offset_;
};

// On a failed mapping `result` keeps its old value, so callers check the return value or preset
// the variable.
template <typename T>
uint32_t ReadPhys(uintptr_t address, T* result) {
    PageMapping mapping(address);
    volatile T* register_ = mapping.At<T>();
    if (register_ == nullptr) {
        return PHYS_ACCESS_FAILED;
    }
    *result = *register_;
    return 0;
}

// Returning 0 means the page was mapped and the store made; the register is not read back.
template <typename T>
uint32_t WritePhys(uintptr_t address, T value) {
    PageMapping mapping(address);
    volatile T* register_ = mapping.At<T>();
    if (register_ == nullptr) {
        return PHYS_ACCESS_FAILED;
    }
    *register_ = value;
    return 0;
}

}  // namespace

uint32_t ReadPhys8(uintptr_t address, uint8_t* result) {
    return ReadPhys(address, result);
}
uint32_t ReadPhys16(uintptr_t address, uint16_t* result) {
    return ReadPhys(address, result);
}
uint32_t ReadPhys32(uintptr_t address, uint32_t* result) {
    return ReadPhys(address, result);
}
uint32_t WritePhys8(uintptr_t address, uint8_t value) {
    return WritePhys(address, value);
}
uint32_t WritePhys16(uintptr_t address, uint16_t value) {
    return WritePhys(address, value);
}
uint32_t WritePhys32(uintptr_t address, uint32_t value) {
    return WritePhys(address, value);
}

// Fields are ORed together without range checks. Bus 0, device 2, function 0, register 0 gives
// 0xC0010000. Callers keep device below 32, function below 8 and reg below 0x1000, since larger
// values spill into the neighbouring field: function 8 sets the same bit as device 1.
uintptr_t PciConfigAddress(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg) {
    return kPciConfigWindow | (bus & 0xFF) << 20 | (device & 0xFF) << 15 | (function & 0xFF) << 12 |
           (reg & 0xFFFF);
}

uint32_t ReadPciConfig8(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg,
                        uint8_t* result) {
    return ReadPhys8(PciConfigAddress(bus, device, function, reg), result);
}
uint32_t ReadPciConfig16(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg,
                         uint16_t* result) {
    return ReadPhys16(PciConfigAddress(bus, device, function, reg), result);
}
uint32_t ReadPciConfig32(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg,
                         uint32_t* result) {
    return ReadPhys32(PciConfigAddress(bus, device, function, reg), result);
}
uint32_t WritePciConfig8(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg,
                         uint8_t value) {
    return WritePhys8(PciConfigAddress(bus, device, function, reg), value);
}
uint32_t WritePciConfig16(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg,
                          uint16_t value) {
    return WritePhys16(PciConfigAddress(bus, device, function, reg), value);
}
uint32_t WritePciConfig32(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg,
                          uint32_t value) {
    return WritePhys32(PciConfigAddress(bus, device, function, reg), value);
}

namespace {
// Stays 0 until GetIgdActive has run; IgdActiveFlag returns this stored byte without touching the
// hardware.
uint8_t g_igdActive = 0;
}

// Active needs the disable bit clear and the device enable bit set: 0x0 and 0x10 give 1, 0x2 and
// 0x10 give 0. A register that cannot be read counts as 0, so a failed device-enable read gives
// inactive, while a failed graphics-control read leaves the decision to the other register.
void GetIgdActive(uint8_t* active) {
    uint32_t graphicsControl = 0;
    uint32_t deviceEnable = 0;
    if (ReadPciConfig32(0, 0, 0, kHostBridgeGraphicsControl, &graphicsControl) != 0) {
        graphicsControl = 0;
    }
    if (ReadPciConfig32(0, 0, 0, kHostBridgeDeviceEnable, &deviceEnable) != 0) {
        deviceEnable = 0;
    }
    Trace("Reg50 = 0x%x.\n", graphicsControl);
    Trace("Reg54 = 0x%x.\n", deviceEnable);
    g_igdActive = ((graphicsControl & kGraphicsDisableBit) == 0 &&
                   (deviceEnable & kGraphicsDeviceEnableBit) != 0)
                      ? 1
                      : 0;
    *active = g_igdActive;
}

uint8_t IgdActiveFlag() {
    return g_igdActive;
}

// The read status is not passed on, and a failed read leaves `vendor` as it was, so the caller
// presets it to tell failure from a real ID.
void GetIgdVendorId(uint16_t* vendor) {
    ReadPciConfig16(0, 2, 0, 0, vendor);
    Trace("IGD Present = 0x%x.\n", uint32_t(*vendor));
}

size_t WideLength(const uint16_t* text) {
    size_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

// Compares the low byte of each pattern unit with one data byte, so 16-bit text finds single-byte
// text. Searching "RAMB" in the bytes 00 52 41 4D 42 returns offset 1. The first match wins, an
// empty pattern matches at 0, and -1 means not found.
int32_t FindWidePattern(const uint8_t* data, uint32_t length, const uint16_t* pattern) {
    const uint32_t patternLength = uint32_t(WideLength(pattern));
    if (patternLength > length) {
        return -1;
    }
    for (uint32_t at = 0; at + patternLength <= length; ++at) {
        uint32_t i = 0;
        while (i < patternLength && data[at + i] == uint8_t(pattern[i])) {
            ++i;
        }
        if (i == patternLength) {
            return int32_t(at);
        }
    }
    return -1;
}

namespace {
// ORing the three values lets one test catch a low bit set in any of them; a length of 6 fails
// even when both addresses are aligned.
bool WordAligned(const void* a, const void* b, uint32_t n) {
    return ((reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b) | n) & 3) == 0;
}
}  // namespace

// Returns 0 for equal ranges, otherwise the position of the first differing byte plus one. The
// word loop only skips equal words and the byte loop then finds the exact place: with n = 8 and a
// difference at byte 5, it stops at 4 and the result is 6.
uint32_t CompareBytes(const void* a, const void* b, uint32_t n) {
    auto* pa = static_cast<const uint8_t*>(a);
    auto* pb = static_cast<const uint8_t*>(b);
    uint32_t start = 0;
    if (WordAligned(a, b, n)) {
        auto* wa = static_cast<const uint32_t*>(a);
        auto* wb = static_cast<const uint32_t*>(b);
        while (start < n && wa[start / 4] == wb[start / 4]) {
            start += 4;
        }
    }
    for (uint32_t i = start; i < n; ++i) {
        if (pa[i] != pb[i]) {
            return i + 1;
        }
    }
    return 0;
}

// Copies from the top down, so an overlapping copy to a higher address keeps its data; one to a
// lower address would read source bytes already overwritten.
void CopyBytes(void* dst, const void* src, uint32_t n) {
    if (WordAligned(dst, src, n)) {
        auto* d = static_cast<uint32_t*>(dst);
        auto* s = static_cast<const uint32_t*>(src);
        for (uint32_t i = n / 4; i-- > 0;) {
            d[i] = s[i];
        }
        return;
    }
    auto* d = static_cast<uint8_t*>(dst);
    auto* s = static_cast<const uint8_t*>(src);
    for (uint32_t i = n; i-- > 0;) {
        d[i] = s[i];
    }
}

void* FillBytes(void* dst, uint8_t value, uint32_t n) {
    auto* d = static_cast<uint8_t*>(dst);
    for (uint32_t i = 0; i < n; ++i) {
        d[i] = value;
    }
    return dst;
}
