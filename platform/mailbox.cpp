// The mailbox keeps one request record in its own memory and runs build - write - SMI - read
// back under one process-wide lock: the record and the firmware buffer are shared by all items.
#include "platform/mailbox.h"

#include <atomic>

#include "platform/acpi.h"
#include "platform/acpi_constants.h"
#include "platform/mailbox_constants.h"
#include "platform/os_lock.h"
#include "platform/primitives.h"

namespace {

constexpr uint16_t kRambPattern[] = {'R', 'A', 'M', 'B', 0};
constexpr uint32_t kFadtMapLength = 127;
constexpr uint32_t kDsdtHeaderMapLength = 44;
constexpr uint32_t kAmlNameValueOffset = 5;  // "RAMB", DWordPrefix, then the value

OsLock g_mailboxLock;
mailbox::Request g_request;

std::atomic<uint32_t> g_bufferAddress{0};
std::atomic<uint32_t> g_smiPort{0};

uint32_t Read32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Copies the record to (toBuffer) or from the RAMB buffer; false when the buffer is unknown
// or cannot be mapped.
bool TransferRecord(bool toBuffer) {
    const uint32_t address = LocateMailbox();
    if (address == kMailboxNotFound) {
        return false;
    }
    uintptr_t handle = 0;
    auto* buffer =
        static_cast<volatile uint8_t*>(MapPhysical(address, mailbox::kBufferLength, &handle));
    if (buffer == nullptr) {
        return false;
    }
    auto* record = reinterpret_cast<uint8_t*>(&g_request);
    for (uint32_t i = 0; i < sizeof(g_request); ++i) {
        if (toBuffer) {
            buffer[i] = record[i];
        } else {
            record[i] = buffer[i];
        }
    }
    UnmapPhysical(handle, const_cast<uint8_t*>(buffer));
    return true;
}

// Raises the mailbox SMI; false when no SMI command port is known.
bool RaiseSmi() {
    const uint32_t port = g_smiPort.load(std::memory_order_relaxed);
    if (port == 0) {
        return false;
    }
    WritePortByte(port, mailbox::kSmiValue);
    return true;
}

// Fills the record; false when the name would not leave a terminating zero in varName.
bool BuildRequest(const uint16_t* name, const Guid* guid, uint32_t offset, uint32_t size,
                  uint32_t data, uint32_t command) {
    const size_t length = WideLength(name);
    if (length > mailbox::kMaxNameLength) {
        return false;
    }
    g_request.fieldOffset = offset;
    g_request.fieldSize = size;
    g_request.fieldData = data;
    g_request.command = command;
    FillBytes(&g_request.vendorGuid, 0, sizeof(g_request) - offsetof(mailbox::Request, vendorGuid));
    CopyBytes(&g_request.vendorGuid, guid, sizeof(Guid));
    for (size_t i = 0; i < length; ++i) {
        g_request.varName[i] = name[i];
    }
    return true;
}

}  // namespace

uint32_t LocateMailbox() {
    uint32_t address = g_bufferAddress.load(std::memory_order_relaxed);
    if (address != 0 && g_smiPort.load(std::memory_order_relaxed) != 0) {
        return address;
    }
    const uint32_t fadt = FindAcpiTable(acpi::kSigFadt);
    if (fadt == 0) {
        return kMailboxNotFound;
    }
    uintptr_t handle = 0;
    auto* fadtMap = static_cast<const uint8_t*>(MapPhysical(fadt, kFadtMapLength, &handle));
    if (fadtMap == nullptr) {
        return kMailboxNotFound;
    }
    g_smiPort.store(Read32(fadtMap + offsetof(acpi::Fadt, smiCommand)), std::memory_order_relaxed);
    const uint32_t dsdt = Read32(fadtMap + offsetof(acpi::Fadt, dsdt));
    UnmapPhysical(handle, const_cast<uint8_t*>(fadtMap));

    auto* header = static_cast<const uint8_t*>(MapPhysical(dsdt, kDsdtHeaderMapLength, &handle));
    if (header == nullptr) {
        return kMailboxNotFound;
    }
    const uint32_t length = Read32(header + offsetof(acpi::TableHeader, length));
    UnmapPhysical(handle, const_cast<uint8_t*>(header));
    auto* table = static_cast<const uint8_t*>(MapPhysical(dsdt, length, &handle));
    if (table == nullptr) {
        return kMailboxNotFound;
    }
    const int32_t at = FindWidePattern(table, length, kRambPattern);
    // The value must lie inside the table; a name at its very end carries no value.
    if (at < 0 || uint32_t(at) + kAmlNameValueOffset + 4 > length) {
        address = kMailboxNotFound;
        g_bufferAddress.store(0, std::memory_order_relaxed);
    } else {
        address = Read32(table + at + kAmlNameValueOffset);
        g_bufferAddress.store(address, std::memory_order_relaxed);
    }
    UnmapPhysical(handle, const_cast<uint8_t*>(table));
    return address;
}

VariableTransfer GetFirmwareVariable(const uint16_t* name, const Guid* guid, uint32_t offset,
                                     uint32_t size) {
    OsLockGuard guard(g_mailboxLock);
    if (!BuildRequest(name, guid, offset, size, 0, mailbox::kCommandGet)) {
        return {0, false};
    }
    const bool raised = TransferRecord(true) && RaiseSmi();
    const bool readBack = TransferRecord(false);
    return {g_request.fieldData, raised && readBack};
}

bool SetFirmwareVariable(const uint16_t* name, const Guid* guid, uint32_t offset, uint32_t size,
                         uint32_t value) {
    OsLockGuard guard(g_mailboxLock);
    if (!BuildRequest(name, guid, offset, size, value, mailbox::kCommandSet)) {
        return false;
    }
    return TransferRecord(true) && RaiseSmi();
}
