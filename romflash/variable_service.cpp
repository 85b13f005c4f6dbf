// Firmware variables through the firmware's variable service (SMI 0xEF): a call header and a
// request in physical memory announced as "QVBK" in the DSDT, or allocated here.
#include <cstring>

#include "platform/kvio.h"
#include "platform/primitives.h"
#include "romflash/internal.h"

namespace romflash {

namespace {

constexpr uint64_t kEfiSuccess = 0;
constexpr uint64_t kEfiInvalidParameter = 0x8000000000000002ull;
constexpr uint64_t kEfiUnsupported = 0x8000000000000003ull;
constexpr uint64_t kEfiBufferTooSmall = 0x8000000000000005ull;
constexpr uint64_t kEfiDeviceError = 0x8000000000000007ull;
constexpr uint64_t kEfiNotFound = 0x800000000000000Eull;
constexpr uint64_t kEfiAborted = 0x8000000000000015ull;

struct ErrorRow {
    uint8_t code;
    uint64_t status;
};
// Translates the firmware's one-byte error codes; a code without a row here is reported as
// kEfiAborted.
constexpr ErrorRow kErrorTable[] = {
    {kVarErrInvalidParameter, kEfiInvalidParameter},
    {kVarErrBufferTooSmall, kEfiBufferTooSmall},
    {kVarErrUnsupported, kEfiUnsupported},
    {kVarErrDeviceError, kEfiDeviceError},
    {kVarErrNotFound, kEfiNotFound},
};

// These values index kSizes and the arrays of VariableService, so a new buffer needs its place in
// both the enum and kSizes, ahead of kBufferCount.
enum Buffer { kHeader, kRequest, kName, kData, kBufferCount };
constexpr uint32_t kSizes[kBufferCount] = {kVariableHeaderSize, kVariableRequestSize,
                                           kVariableNameBufferSize, kVariableDataBufferSize};

// The four arrays run in parallel, one slot per Buffer. A zero address or null mapping means that
// slot was not obtained, which lets close_variable_service undo a partly finished open.
struct VariableService {
    bool open = false;
    NameRecord qvbk;
    bool allocated = false;
    uint32_t physical[kBufferCount] = {};
    uintptr_t allocation[kBufferCount] = {};
    uint8_t* mapped[kBufferCount] = {};
    uintptr_t handle[kBufferCount] = {};
};
VariableService g_var;

VariableCallHeader* header() {
    return reinterpret_cast<VariableCallHeader*>(g_var.mapped[kHeader]);
}

VariableRequest* request() {
    return reinterpret_cast<VariableRequest*>(g_var.mapped[kRequest]);
}

// Puts the name and GUID where the firmware reads them. The count includes the terminator:
// "FwWrapperSetup" gives 15, so 14 units are copied and a zero is written at index 14. A longer
// name than the buffer holds is cut to kVariableNameMaxUnits - 1 characters.
void transfer_name(const uint16_t* name, const Guid* guid) {
    uint32_t count = uint32_t(WideLength(name)) + 1;
    if (count > kVariableNameMaxUnits) {
        count = kVariableNameMaxUnits;
    }
    auto* units = reinterpret_cast<uint16_t*>(g_var.mapped[kName]);
    std::memcpy(units, name, (count - 1) * sizeof(uint16_t));
    units[count - 1] = 0;
    // The request carries physical addresses, because the mapped pointers mean something only
    // inside this process.
    request()->name = g_var.physical[kName];
    std::memcpy(&request()->guid, guid, sizeof *guid);
}

uint64_t call(uint8_t function) {
    std::memset(g_var.mapped[kHeader], 0, kVariableHeaderClearLength);
    header()->smi = kSmiVariable;
    header()->function = function;
    header()->request = g_var.physical[kRequest];
    raise_register_smi(kSmiVariable, kRegVariableHeader, g_var.physical[kHeader]);
    if (header()->smi == kSmiVariable) {
        return kVariableNotHandled;
    }
    if ((header()->failed & kVariableFailedBit) == 0) {
        return kEfiSuccess;
    }
    for (const ErrorRow& row : kErrorTable) {
        if (row.code == header()->function) {
            return row.status;
        }
    }
    return kEfiAborted;
}

}  // namespace

// Uses the buffers named by the QVBK record, or allocates its own without one. A second open
// returns at once and is not counted, so a single close ends the service for everyone.
bool open_variable_service() {
    if (g_var.open) {
        return true;
    }
    if (find_acpi_name_record(kVariableBufferName, sizeof(VariableBufferRecord), &g_var.qvbk)) {
        VariableBufferRecord record;
        std::memcpy(&record, g_var.qvbk.record, sizeof record);
        g_var.physical[kHeader] = record.callHeader;
        g_var.physical[kRequest] = record.request;
        g_var.physical[kName] = record.name;
        g_var.physical[kData] = record.data;
    } else {
        // Set before the allocations so that the cleanup frees those that succeeded when a later
        // one fails.
        g_var.allocated = true;
        for (int i = 0; i < kBufferCount; ++i) {
            g_var.physical[i] = uint32_t(AllocatePhysMemory(kSizes[i], &g_var.allocation[i]));
        }
    }
    // Every address is checked before the first mapping, so a zero address is not passed to
    // MapPhysical.
    bool ok = true;
    for (int i = 0; i < kBufferCount && ok; ++i) {
        ok = g_var.physical[i] != 0;
    }
    for (int i = 0; i < kBufferCount && ok; ++i) {
        g_var.mapped[i] =
            static_cast<uint8_t*>(MapPhysical(g_var.physical[i], kSizes[i], &g_var.handle[i]));
        ok = g_var.mapped[i] != nullptr;
    }
    g_var.open = true;  // so that close releases what this open got, also after a failure
    if (!ok) {
        close_variable_service();
    }
    return ok;
}

void close_variable_service() {
    if (!g_var.open) {
        return;
    }
    for (int i = 0; i < kBufferCount; ++i) {
        if (g_var.mapped[i] != nullptr) {
            UnmapPhysical(g_var.handle[i], g_var.mapped[i]);
        }
        // Buffers found through QVBK belong to the firmware and are only unmapped; memory is freed
        // only if this service allocated it, and after its mapping is gone.
        if (g_var.allocated && g_var.physical[i] != 0) {
            FreePhysMemory(g_var.allocation[i]);
        }
    }
    release_name_record(&g_var.qvbk);
    // Clears the old addresses and the allocated flag, which a later open that finds QVBK would
    // otherwise inherit.
    g_var = VariableService{};
}

// A null data pointer asks for size and attributes only, with the whole data buffer offered to the
// firmware. On failure data and attributes stay untouched, while *size takes the value then in the
// request.
uint64_t get_firmware_variable_smi(const uint16_t* name, const Guid* guid, uint32_t* attributes,
                                   uintptr_t* size, void* data) {
    if (name == nullptr || guid == nullptr || size == nullptr || !g_var.open) {
        return kEfiInvalidParameter;
    }
    transfer_name(name, guid);
    // The caller's size is bounded by the data buffer that carries the answer.
    uint32_t asked = data != nullptr ? uint32_t(*size) : kVariableDataBufferSize;
    if (data != nullptr && *size > kVariableDataBufferSize) {
        asked = kVariableDataBufferSize;
    }
    request()->size = asked;
    request()->data = g_var.physical[kData];
    // Keeps bytes of an earlier call from showing up in this answer.
    std::memset(g_var.mapped[kData], 0, asked);
    const uint64_t status = call(kVariableGet);
    if (status != kEfiSuccess) {
        *size = request()->size;
        return status;
    }
    const uint32_t answered = request()->size;
    if (data != nullptr) {
        // The copy is limited by the answer, the caller's capacity and the mapped buffer. With a
        // capacity of 4 and an answer of 10, 4 bytes are copied and *size then becomes 10, so
        // *size must be read here before it is overwritten.
        uint64_t n = answered < *size ? answered : *size;
        if (n > kVariableDataBufferSize) {
            n = kVariableDataBufferSize;
        }
        std::memcpy(data, g_var.mapped[kData], size_t(n));
    }
    *size = answered;
    if (attributes != nullptr) {
        *attributes = request()->attributes;
    }
    return kEfiSuccess;
}

// Unlike the read, this refuses a null data pointer. Only the status comes back; nothing is read
// from the request after the call.
uint64_t set_firmware_variable_smi(const uint16_t* name, const Guid* guid, uint32_t attributes,
                                   uintptr_t size, const void* data) {
    if (name == nullptr || guid == nullptr || data == nullptr || !g_var.open) {
        return kEfiInvalidParameter;
    }
    transfer_name(name, guid);
    request()->attributes = attributes;
    request()->size = uint32_t(size);
    request()->data = g_var.physical[kData];
    const uintptr_t n = size < kVariableSetCopyLimit ? size : kVariableSetCopyLimit;
    std::memcpy(g_var.mapped[kData], data, n);
    return call(kVariableSet);
}

}  // namespace romflash
