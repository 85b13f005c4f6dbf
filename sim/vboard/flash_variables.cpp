// The firmware's variable service, SMI 0xEF: a call header (address in register value 4) and
// a request naming a variable by GUID and UTF-16 name; the same store the mailbox serves.
#include <cstring>

#include "romflash/flash_records.h"
#include "sim/vboard/flash_facts.h"
#include "sim/vboard/flash_firmware.h"

namespace vboard {

namespace {

// Serves one get or set call on the variable store, working entirely through two structures in
// guest memory. The header leads to the request, and the request leads to the name and data
// buffers. Both structures are written back whatever the outcome, the header last, so its result
// appears after the request and data are in place.
constexpr uint32_t kStoredAttributes = 7;  // non-volatile, boot and runtime access
constexpr uint8_t kHandledMark = 0;

// Stops at a zero unit or at the unit limit, so an unterminated name is cut there. Each unit from
// 0x80 up becomes one '?'.
std::string NameAt(const PhysicalMemory& memory, uint64_t address) {
    std::string name;
    for (uint32_t i = 0; i < flashhw::kVariableNameMaxUnits; ++i) {
        uint16_t unit = 0;
        memory.Read(address + 2 * i, &unit, 2);
        if (unit == 0) {
            break;
        }
        name += unit < 0x80 ? char(unit) : '?';
    }
    return name;
}

}  // namespace

void FlashFirmware::ServeVariable(const KvioRegisterSet* registers) {
    if (registers == nullptr || ChipOff()) {
        return;
    }
    const uint64_t headerAddress = registers->value[flashhw::kRegVariableHeader];
    romflash::VariableCallHeader header;
    memory_.Read(headerAddress, &header, sizeof header);
    romflash::VariableRequest request;
    memory_.Read(header.request, &request, sizeof request);

    uint8_t error = 0;
    const std::string name = NameAt(memory_, request.name);
    if (name.empty()) {
        error = flashhw::kVarErrInvalidParameter;
    } else if (header.function == flashhw::kVariableGet) {
        const Variable* v = variables_.Find(name, request.guid);
        if (v == nullptr) {
            error = flashhw::kVarErrNotFound;
        } else {
            const uint32_t size = uint32_t(v->bytes.size());
            if (request.size < size) {
                error = flashhw::kVarErrBufferTooSmall;  // and the size it needs
            } else {
                memory_.Write(request.data, v->bytes.data(), size);
                request.attributes = kStoredAttributes;
            }
            request.size = size;
        }
    } else if (header.function == flashhw::kVariableSet) {
        if (request.size == 0 || request.size > flashhw::kVariableSetCopyLimit) {
            error = flashhw::kVarErrInvalidParameter;
        } else if (settings_.faults.variableSetsRefused) {
            error = flashhw::kVarErrDeviceError;  // the store cannot take the write
        } else {
            std::vector<uint8_t> bytes(request.size);
            memory_.Read(request.data, bytes.data(), bytes.size());
            variables_.Set(name, request.guid, std::move(bytes));
        }
    } else {
        error = flashhw::kVarErrUnsupported;
    }
    memory_.Write(header.request, &request, sizeof request);
    header.smi = kHandledMark;
    if (error != 0) {
        header.function = error;
        header.failed |= flashhw::kVariableFailedBit;
    }
    memory_.Write(headerAddress, &header, sizeof header);
}

}  // namespace vboard
