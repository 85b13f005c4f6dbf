// Capsule validation: the header's form, the DSDT records that announce the firmware's
// buffers, and the secure-flash service that loads and verifies the capsule.
#include <cstring>

#include "platform/acpi.h"
#include "platform/kvio.h"
#include "platform/primitives.h"
#include "romflash/internal.h"
#include "romflash/romflash.h"

namespace romflash {

namespace {

constexpr uint32_t kFadtSignature = 0x50434146;  // "FACP"
constexpr uint32_t kFadtDsdtOffset = 40;
constexpr uint32_t kTableHeaderLength = 36;
constexpr uint32_t kTableLengthOffset = 4;
constexpr uint8_t kAmlNameOp = 0x08;
constexpr uint32_t kNameAddressOffset = 6;  // Name op, 4 name bytes, a prefix byte
// Ten bytes, from the name op to the last byte of the address.
constexpr uint32_t kNameRecordSpan = kNameAddressOffset + 4;
constexpr uint8_t kRequestStatusUnanswered = 1;

uint8_t g_fadt[kFadtCopySize];

// Copies instead of casting, since an address inside AML can start at any byte and need not be
// aligned.
uint32_t read32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The secure-flash buffers, set up once and kept for the process.
struct SecureFlashBuffers {
    bool done = false;
    bool from_record = false;
    NameRecord qfbk;
    FlashBufferRecord record{};
    uint32_t physical[4] = {};  // policy, load request, load data, update request
    uint8_t* mapped[4] = {};
};
SecureFlashBuffers g_secure;
constexpr uint32_t kSecureSizes[4] = {kSecurePolicySize, kRequestBufferSize, kImageLoadDataSize,
                                      kRequestBufferSize};
// These values index physical, mapped and kSecureSizes, and setup lists the record's fields in the
// same order. A change to one order must be made in all of them.
enum SecureBuffer { kPolicy, kLoadRequest, kLoadData, kUpdateRequest };

int g_available = -1;  // -1 not asked yet

// Expects offset, length and status to be filled in already. The length is capped before the copy
// so that it cannot run past the load data buffer. With a null source and an address already in
// place, the request is raised again as it stands.
bool load_chunk(const uint8_t* source) {
    auto* request = reinterpret_cast<ImageLoadRequest*>(g_secure.mapped[kLoadRequest]);
    if (request->dataAddress == 0 || source != nullptr) {
        if (request->length > kImageLoadDataSize) {
            request->length = kImageLoadDataSize;
        }
        request->dataAddress = g_secure.physical[kLoadData];
        if (source != nullptr) {
            std::memcpy(g_secure.mapped[kLoadData], source, request->length);
        }
    }
    // The firmware gets the physical address, because the mapped pointer has meaning only inside
    // this process.
    raise_buffer_smi(kSmiImageLoad, g_secure.physical[kLoadRequest]);
    return request->status == 0;
}

}  // namespace

// Splits the address over two 32-bit registers: 0x123456780 goes out as low 0x23456780 and high
// 0x1. The other registers are sent as zero.
void raise_buffer_smi(uint8_t smi, uint64_t address) {
    KvioRegisterSet registers{};
    registers.value[kRegBufferLow] = uint32_t(address);
    registers.value[kRegBufferHigh] = uint32_t(uint64_t(address) >> 32);
    SetPortValReg(kSmiPort, smi, 1, registers);
}

// For calls that expect a 32-bit address in one particular register; the rest are zero.
void raise_register_smi(uint8_t smi, size_t register_index, uint32_t address) {
    KvioRegisterSet registers{};
    registers.value[register_index] = address;
    SetPortValReg(kSmiPort, smi, 1, registers);
}

// Each mapping is checked on its own, so a record filled only part way can be passed in. The reset
// at the end makes a second call find nothing to unmap.
void release_name_record(NameRecord* found) {
    if (found->record != nullptr) {
        UnmapPhysical(found->record_handle, found->record);
    }
    if (found->dsdt != nullptr) {
        UnmapPhysical(found->dsdt_handle, found->dsdt);
    }
    if (found->header != nullptr) {
        UnmapPhysical(found->header_handle, found->header);
    }
    *found = NameRecord{};
}

// Finds the named address in the DSDT and maps size bytes there. On success the header, table and
// record mappings all stay open and the caller owns them until release_name_record; on failure
// none is left open.
bool find_acpi_name_record(const char name[5], uint32_t size, NameRecord* found) {
    *found = NameRecord{};
    if (ReadAcpiTable(kFadtSignature, g_fadt, sizeof g_fadt) == 0) {
        return false;
    }
    const uint32_t dsdt = read32(g_fadt + kFadtDsdtOffset);
    // The table's length is known only from its header, so the header is mapped first and the
    // whole table after it.
    found->header = MapPhysical(dsdt, kTableHeaderLength, &found->header_handle);
    if (found->header == nullptr) {
        return false;
    }
    const uint32_t length = read32(static_cast<uint8_t*>(found->header) + kTableLengthOffset);
    found->dsdt = MapPhysical(dsdt, length, &found->dsdt_handle);
    if (found->dsdt == nullptr) {
        release_name_record(found);
        return false;
    }
    // The loop tests the length before subtracting, as a table under 10 bytes would wrap the
    // unsigned limit. With length 100 the last start is 90, whose address ends at byte 99.
    const auto* aml = static_cast<const uint8_t*>(found->dsdt);
    // The address after a name must lie inside the table too.
    for (uint32_t i = 0; length >= kNameRecordSpan && i <= length - kNameRecordSpan; ++i) {
        // This is a byte search, not an AML parse, and the first match decides: if its address
        // cannot be mapped, the search ends without trying later ones.
        if (aml[i] == kAmlNameOp && std::memcmp(aml + i + 1, name, 4) == 0) {
            const uint32_t address = read32(aml + i + kNameAddressOffset);
            found->record = MapPhysical(address, size, &found->record_handle);
            if (found->record == nullptr) {
                break;
            }
            return true;
        }
    }
    release_name_record(found);
    return false;
}

// Can be called again after a failure: addresses and mappings already obtained are kept, and work
// resumes at the first one still missing. The addresses come from the firmware's record if there
// is one, otherwise from newly allocated memory.
bool setup_secure_flash_buffers() {
    if (g_secure.done) {
        return true;
    }
    // A record once found is not searched for again, while a failed search is repeated on the next
    // call.
    if (!g_secure.from_record) {
        g_secure.from_record =
            find_acpi_name_record(kFlashBufferName, sizeof(FlashBufferRecord), &g_secure.qfbk);
        if (g_secure.from_record) {
            std::memcpy(&g_secure.record, g_secure.qfbk.record, sizeof g_secure.record);
        }
    }
    for (int i = 0; i < 4; ++i) {
        if (g_secure.physical[i] != 0) {
            continue;  // set up by an earlier attempt
        }
        if (g_secure.from_record) {
            const uint32_t fields[4] = {g_secure.record.policy, g_secure.record.loadRequest,
                                        g_secure.record.loadData, g_secure.record.updateRequest};
            g_secure.physical[i] = fields[i];
        } else {
            uintptr_t handle = 0;  // never freed: the buffers live for the process
            g_secure.physical[i] = uint32_t(AllocatePhysMemory(kSecureSizes[i], &handle));
        }
        // A zero address, from the record or from the allocator, ends the attempt; nothing is
        // mapped until all four addresses are known.
        if (g_secure.physical[i] == 0) {
            return false;
        }
    }
    for (int i = 0; i < 4; ++i) {
        if (g_secure.mapped[i] == nullptr) {
            uintptr_t handle = 0;
            g_secure.mapped[i] =
                static_cast<uint8_t*>(MapPhysical(g_secure.physical[i], kSecureSizes[i], &handle));
            if (g_secure.mapped[i] == nullptr) {
                return false;
            }
        }
    }
    // Set only when all four buffers are mapped, which is what lets query_secure_flash use them
    // without null checks.
    g_secure.done = true;
    return true;
}

// Points at the process-wide copy, so it stays valid after the call; null means that no record has
// been found.
const FlashBufferRecord* flash_buffer_record() {
    return g_secure.from_record ? &g_secure.record : nullptr;
}

// The answer is kept for the life of the process. setup_secure_flash_buffers must have succeeded
// before the first call, because a query made earlier stores "not available" and later calls do
// not ask again.
bool query_secure_flash() {
    if (g_available < 0) {
        g_available = 0;
        if (g_secure.done) {
            // Cleared first so that an old value in the buffer is not taken for an answer. Both of
            // the first two bytes must come back nonzero.
            std::memset(g_secure.mapped[kPolicy], 0, kPolicyClearLength);
            raise_buffer_smi(kSmiPolicy, g_secure.physical[kPolicy]);
            g_available = g_secure.mapped[kPolicy][0] != 0 && g_secure.mapped[kPolicy][1] != 0;
        }
    }
    return g_available == 1;
}

// Hands the capsule over in pieces of kImageLoadDataSize, the last one shorter if need be: two and
// a half pieces' worth of data makes three requests. The first refused piece ends the load.
bool load_capsule(const uint8_t* capsule, uint32_t size) {
    if (!query_secure_flash() || capsule == nullptr || size == 0) {
        return false;
    }
    auto* request = reinterpret_cast<ImageLoadRequest*>(g_secure.mapped[kLoadRequest]);
    for (uint32_t offset = 0; offset < size; offset += kImageLoadDataSize) {
        request->offset = offset;
        request->length = size - offset < kImageLoadDataSize ? size - offset : kImageLoadDataSize;
        // Set again for each piece, since the previous one left 0 here and an unanswered request
        // would otherwise pass as accepted.
        request->status = 1;
        if (!load_chunk(capsule + offset)) {
            return false;
        }
    }
    return true;
}

// Passes the type and size but not the capsule's bytes. The buffer is cleared first so that fields
// not set here go out as zero.
bool verify_capsule(uint32_t flags, uint32_t size) {
    if (!query_secure_flash() || size == 0) {
        return false;
    }
    uint8_t* buffer = g_secure.mapped[kUpdateRequest];
    std::memset(buffer, 0, kUpdateRequestClearLength);
    auto* request = reinterpret_cast<FlashUpdateRequest*>(buffer);
    request->type = (flags & FWXP_FLAG_RUNTIME) != 0 ? kUpdateTypeRuntime : kUpdateTypeNormal;
    request->seven = kUpdateRequestSeven;
    request->size = size;
    // Only the firmware's answer clears the status: an unanswered request is no acceptance.
    request->status = kRequestStatusUnanswered;
    raise_buffer_smi(kSmiVerify, g_secure.physical[kUpdateRequest]);
    return request->status == 0;
}

// The buffer must hold at least kCapsuleSize bytes, as its real length is not passed in. The
// checks run in order, and each failure returns its own code with no image pointer.
Validation validate_capsule(uint8_t* capsule) {
    set_message("Image integrity check failed.");
    if (!query_secure_flash()) {
        return {FWXP_ERR_SECURITY, false, nullptr};
    }
    CapsuleHeader header;
    // Working on a copy avoids depending on the alignment of the caller's buffer.
    std::memcpy(&header, capsule, sizeof header);
    if (std::memcmp(header.guid, kCapsuleGuid, sizeof kCapsuleGuid) != 0 ||
        header.headerSize != kCapsuleHeaderSize) {
        set_message("The file format is not correct. Ensure that the filename extension is .CAP.");
        return {FWXP_ERR_CAPSULE_FORMAT, false, nullptr};
    }
    const uint32_t size = header.imageSize;
    if (size != kCapsuleSize) {
        set_message("Failed to securely load BIOS.");
        return {FWXP_ERR_CAPSULE_LOAD, false, nullptr};
    }
    // The capsule's size is fixed, so only an image right behind the header fills it without
    // overlapping the header or reading past the end.
    if (header.imageOffset != kCapsuleHeaderSize) {
        set_message("The file format is not correct. Ensure that the filename extension is .CAP.");
        return {FWXP_ERR_CAPSULE_FORMAT, false, nullptr};
    }
    // Only a check-only run loads the capsule here; other runs go straight to the decision on
    // verification.
    if (check_only() && !load_capsule(capsule, size)) {
        set_message("Failed to securely load BIOS.");
        return {FWXP_ERR_CAPSULE_LOAD, false, nullptr};
    }
    const bool runtime = (update_flags & FWXP_FLAG_RUNTIME) != 0;
    // Skipped only for a check-only run that is neither a runtime update nor from a group 1
    // caller.
    const bool verify = runtime || !check_only() || caller_in_group1();
    if (verify && !verify_capsule(update_flags, size)) {
        set_message("Security verification failed.");
        return {FWXP_ERR_SECURITY, false, nullptr};
    }
    uint8_t* rom_image = capsule + header.imageOffset;
    // False only when all three conditions are false, a case in which verification has run.
    // rom_image points into the caller's buffer, so it lasts no longer than that buffer.
    const bool write_phase = runtime || check_only() || caller_in_group1();
    return {FWXP_OK, write_phase, rom_image};
}

// Tests the flash contents through a mapped window. A name that find_region does not know is
// skipped and does not count as a failure.
bool check_volume_signatures() {
    static const char* const kNames[] = {"NVRAM", "FV_US_MAIN", "FV_MAIN", "FV_BB",
                                         "FV_BB_AFTER_MEMORY"};
    uintptr_t handle = 0;
    auto* window = static_cast<const uint8_t*>(MapPhysical(kFlashWindowBase, kFlashSize, &handle));
    if (window == nullptr) {
        return false;  // what cannot be read cannot be shown whole
    }
    bool pass = true;
    for (const char* name : kNames) {
        const FlashRegion* region = find_region(name);
        if (region != nullptr && std::memcmp(window + region->offset + kVolumeSignatureOffset,
                                             kVolumeSignature, sizeof kVolumeSignature) != 0) {
            pass = false;
            // Leaves the loop instead of returning, so that the window is still unmapped below.
            break;
        }
    }
    UnmapPhysical(handle, const_cast<uint8_t*>(window));
    return pass;
}

}  // namespace romflash
