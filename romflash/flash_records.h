// Binary records of the firmware update path that the update library and the firmware both
// parse: the capsule header and the requests and parameter blocks in the firmware's buffers.
// Layouts only; every field offset and each size is pinned to its number.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/guid.h"

namespace romflash {

#pragma pack(push, 1)
// The first bytes of a capsule.
struct CapsuleHeader {
    uint8_t guid[16];
    uint32_t headerSize;
    uint32_t reserved;
    uint32_t imageSize;    // header plus flash image
    uint16_t imageOffset;  // flash image from the capsule's start
};

// Addresses of the flash and secure-flash buffers, named "QFBK" in the DSDT.
struct FlashBufferRecord {
    uint8_t reserved[8];
    uint32_t dataBuffer;     // 128 KB
    uint32_t paramBlock;     // 17 bytes
    uint32_t policy;         // 512 bytes
    uint32_t loadRequest;    // 256 bytes
    uint32_t loadData;       // 64 KB
    uint32_t updateRequest;  // 256 bytes
};

// The flash service's parameter block.
struct FlashParamBlock {
    uint32_t dataBuffer;
    uint32_t protect;  // the protect word for the SICF store, else 0
    uint32_t offset;
    uint32_t length;
    uint8_t status;  // non-zero after a failed erase or write
};

// What the tool's callback receives before and after flash-service steps.
struct FlashStepRecord {
    uint32_t dataBuffer;
    uint32_t offset;
    uint32_t length;
    uint32_t checksum;  // NOT of the wrapping sum of the data's dwords
    uint8_t command;
};

struct ImageLoadRequest {
    uint64_t dataAddress;
    uint32_t offset;
    uint32_t length;
    uint8_t status;  // 1 from the library, 0 when the firmware took the chunk
};

struct FlashUpdateRequest {
    uint8_t type;  // 2, or 4 for a runtime flash
    uint32_t seven;
    uint8_t reserved0[16];
    uint32_t size;
    uint8_t reserved1[4];
    uint8_t status;  // 0 when accepted
};

// Addresses of the variable service's buffers, named "QVBK" in the DSDT.
struct VariableBufferRecord {
    uint8_t reserved[8];
    uint32_t callHeader;  // 128 bytes
    uint32_t request;     // 128 bytes
    uint32_t name;        // 512 bytes
    uint32_t data;        // 128 KB
};

struct VariableCallHeader {
    uint8_t smi;       // in: the service's SMI number; changed by the firmware when handled
    uint8_t function;  // in: 1 get, 3 set; out: error code
    uint16_t zero;
    uint32_t request;
    uint8_t reserved[16];
    uint32_t failed;  // bit 0: the call failed
};

struct VariableRequest {
    Guid guid;
    uint32_t name;
    uint32_t attributes;
    uint32_t size;
    uint32_t data;
};
#pragma pack(pop)

static_assert(sizeof(CapsuleHeader) == 30);
static_assert(offsetof(CapsuleHeader, guid) == 0 && offsetof(CapsuleHeader, headerSize) == 16);
static_assert(offsetof(CapsuleHeader, reserved) == 20 && offsetof(CapsuleHeader, imageSize) == 24);
static_assert(offsetof(CapsuleHeader, imageOffset) == 28);

static_assert(sizeof(FlashBufferRecord) == 32);
static_assert(offsetof(FlashBufferRecord, reserved) == 0 &&
              offsetof(FlashBufferRecord, dataBuffer) == 8);
static_assert(offsetof(FlashBufferRecord, paramBlock) == 12 &&
              offsetof(FlashBufferRecord, policy) == 16);
static_assert(offsetof(FlashBufferRecord, loadRequest) == 20 &&
              offsetof(FlashBufferRecord, loadData) == 24);
static_assert(offsetof(FlashBufferRecord, updateRequest) == 28);

static_assert(sizeof(FlashParamBlock) == 17);
static_assert(offsetof(FlashParamBlock, dataBuffer) == 0 &&
              offsetof(FlashParamBlock, protect) == 4);
static_assert(offsetof(FlashParamBlock, offset) == 8 && offsetof(FlashParamBlock, length) == 12);
static_assert(offsetof(FlashParamBlock, status) == 16);

static_assert(sizeof(FlashStepRecord) == 17);
static_assert(offsetof(FlashStepRecord, dataBuffer) == 0 && offsetof(FlashStepRecord, offset) == 4);
static_assert(offsetof(FlashStepRecord, length) == 8 && offsetof(FlashStepRecord, checksum) == 12);
static_assert(offsetof(FlashStepRecord, command) == 16);

static_assert(sizeof(ImageLoadRequest) == 17);
static_assert(offsetof(ImageLoadRequest, dataAddress) == 0 &&
              offsetof(ImageLoadRequest, offset) == 8);
static_assert(offsetof(ImageLoadRequest, length) == 12 && offsetof(ImageLoadRequest, status) == 16);

static_assert(sizeof(FlashUpdateRequest) == 30);
static_assert(offsetof(FlashUpdateRequest, type) == 0 && offsetof(FlashUpdateRequest, seven) == 1);
static_assert(offsetof(FlashUpdateRequest, reserved0) == 5 &&
              offsetof(FlashUpdateRequest, size) == 21);
static_assert(offsetof(FlashUpdateRequest, reserved1) == 25 &&
              offsetof(FlashUpdateRequest, status) == 29);

static_assert(sizeof(VariableBufferRecord) == 24);
static_assert(offsetof(VariableBufferRecord, reserved) == 0 &&
              offsetof(VariableBufferRecord, callHeader) == 8);
static_assert(offsetof(VariableBufferRecord, request) == 12 &&
              offsetof(VariableBufferRecord, name) == 16);
static_assert(offsetof(VariableBufferRecord, data) == 20);

static_assert(sizeof(VariableCallHeader) == 28);
static_assert(offsetof(VariableCallHeader, smi) == 0 &&
              offsetof(VariableCallHeader, function) == 1);
static_assert(offsetof(VariableCallHeader, zero) == 2 &&
              offsetof(VariableCallHeader, request) == 4);
static_assert(offsetof(VariableCallHeader, reserved) == 8 &&
              offsetof(VariableCallHeader, failed) == 24);

static_assert(sizeof(Guid) == 16);
static_assert(sizeof(VariableRequest) == 32);
static_assert(offsetof(VariableRequest, guid) == 0 && offsetof(VariableRequest, name) == 16);
static_assert(offsetof(VariableRequest, attributes) == 20 && offsetof(VariableRequest, size) == 24);
static_assert(offsetof(VariableRequest, data) == 28);

}  // namespace romflash
