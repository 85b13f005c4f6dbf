// Variable mailbox: field get and set on the store.
#include "sim/vboard/variable_mailbox.h"

#include <cstddef>

#include "platform/mailbox_request.h"

namespace vboard {

namespace {

std::string NameFromUtf16(const uint16_t* units, size_t count) {
    std::string name;
    for (size_t i = 0; i < count && units[i] != 0; ++i) {
        const uint32_t c = units[i];
        if (c < 0x80) {
            name += char(c);
        } else if (c < 0x800) {
            name += char(0xC0 | c >> 6);
            name += char(0x80 | (c & 0x3F));
        } else {
            name += char(0xE0 | c >> 12);
            name += char(0x80 | (c >> 6 & 0x3F));
            name += char(0x80 | (c & 0x3F));
        }
    }
    return name;
}

}  // namespace

MailboxRecord ServeMailboxRequest(PhysicalMemory& memory, uint64_t bufferAddress,
                                  VariableStore& variables) {
    mailbox::Request request;
    memory.Read(bufferAddress, &request, sizeof request);

    MailboxRecord record{request.command,
                         NameFromUtf16(request.varName, mailbox::kNameUnits),
                         request.vendorGuid,
                         request.fieldOffset,
                         request.fieldSize,
                         request.fieldData,
                         false};
    Variable* variable = variables.Find(record.name, record.guid);
    const uint64_t fieldEnd = uint64_t(request.fieldOffset) + request.fieldSize;
    const bool sizeValid = request.fieldSize >= 1 && request.fieldSize <= 4;
    record.known = variable != nullptr && sizeValid && fieldEnd <= variable->bytes.size();
    if (!record.known) {
        return record;  // no status exists: the request stays as the caller wrote it
    }

    std::vector<uint8_t>& bytes = variable->bytes;
    if (request.command == mailbox_hw::kCommandGet) {
        // The firmware copies a whole dword from the field's offset whatever the field's size,
        // and leaves masking to the caller: neighbouring bytes show in the upper bits. Bytes
        // past the variable's end read 0.
        uint32_t value = 0;
        for (uint32_t i = 0; i < 4; ++i) {
            const uint64_t at = uint64_t(request.fieldOffset) + i;
            if (at < bytes.size()) {
                value |= uint32_t(bytes[size_t(at)]) << (8 * i);
            }
        }
        memory.Write(bufferAddress + offsetof(mailbox::Request, fieldData), &value, sizeof value);
    } else if (request.command == mailbox_hw::kCommandSet) {
        for (uint32_t i = 0; i < request.fieldSize; ++i) {
            bytes[size_t(request.fieldOffset + i)] = uint8_t(request.fieldData >> (8 * i));
        }
    } else {
        record.known = false;  // a command the service does not offer
    }
    return record;
}

}  // namespace vboard
