// Hardware facts of the board's firmware flash and the firmware services around it, as the
// board's firmware defines them: the chip and its window, the regions of the image, the
// identity block, the capsule, the SMI numbers and ports of the services, and the buffers.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vboard::flashhw {

// --- the chip and its window ---
constexpr uint32_t kFlashSize = 0x01000000;        // 16 MB part
constexpr uint64_t kFlashWindowBase = 0xFF000000;  // the top 16 MB below 4 GiB
constexpr uint32_t kBlockSize = 0x1000;            // erase sector

// --- regions of the image ---
struct FlashArea {
    const char* name;
    uint32_t offset;
    uint32_t size;
};
constexpr FlashArea kFlashAreas[] = {
    {"ME", 0x000000, 0x500000},
    {"NVRAM", 0x500000, 0x030000},
    {"NVRAM_BACKUP", 0x530000, 0x030000},
    {"FV_BACKUP", 0x560000, 0x010000},
    {"FV_EVENT_LOG", 0x570000, 0x010000},
    {"IGD", 0x580000, 0x010000},
    {"FV_DATA", 0x590000, 0x110000},
    {"FV_US_MAIN", 0x6A0000, 0x040000},
    {"FV_MAIN", 0x6E0000, 0x5E0000},
    {"FV_US_MR_ROM", 0xCC0000, 0x010000},
    {"FV_BB_AFTER_MEMORY_WRAPPER", 0xCD0000, 0x0C0000},
    {"FV_FSP_S", 0xD90000, 0x080000},
    {"FV_FSP_M", 0xE10000, 0x0E0000},
    {"FV_FSP_T", 0xEF0000, 0x010000},
    {"FV_BB", 0xF00000, 0x100000},
};
constexpr size_t kFlashAreaCount = sizeof kFlashAreas / sizeof kFlashAreas[0];
static_assert(kFlashAreaCount == 15);
// The rows cover the chip without gaps or overlaps.
constexpr bool AreasTile() {
    uint32_t next = 0;
    for (const FlashArea& a : kFlashAreas) {
        if (a.offset != next) {
            return false;
        }
        next = a.offset + a.size;
    }
    return next == kFlashSize;
}
static_assert(AreasTile());
// Areas the flash descriptor locks against erase and program: an update never writes them.
constexpr const char* kDescriptorLockedAreas[] = {"ME", "FV_EVENT_LOG", "IGD"};

// --- firmware volumes ---
constexpr uint32_t kVolumeSignatureOffset = 40;     // "_FVH"
constexpr uint32_t kVolumeHeaderLengthOffset = 48;  // 16-bit
constexpr uint32_t kVolumeExtHeaderOffset = 52;     // 16-bit
constexpr uint32_t kExtHeaderSizeOffset = 16;       // 32-bit, inside the extension header
constexpr char kVolumeSignature[4] = {'_', 'F', 'V', 'H'};
// Files of a volume start on 8-byte boundaries, the first behind the header (and its extension
// header, when the volume has one). The file header's state byte holds inverted state bits: the
// firmware marks a file by clearing a bit, which needs no erase.
constexpr uint32_t kFileAlignment = 8;
constexpr uint32_t kFileStateOffset = 23;
constexpr uint8_t kFileMarkedBit = 0x08;

// --- identity block of the running firmware ---
constexpr uint32_t kIdBlockSize = 157;
constexpr char kIdBlockMarker[] = "$BOOTEFI$";
constexpr uint32_t kIdBlockMarkerLength = 9;
constexpr uint32_t kIdReservedOffset = 11;  // 0 in a block the update library accepts
constexpr uint32_t kIdModelOffset = 14;
constexpr uint32_t kIdBrandOffset = 74;
constexpr uint32_t kIdProjectOffset = 106;
constexpr uint32_t kIdProjectLength = 5;
constexpr char kBoardModel[] = "TORVA-K350X-C-E5";
constexpr char kBoardBrand[] = "XELO";
constexpr char kProjectCode[] = "K7Q21";
// {4CC14F19-C626-4AB6-9DEA-CA6C01FD10CD} in its standard byte order.
constexpr uint8_t kIdLocatorGuid[16] = {0x19, 0x4F, 0xC1, 0x4C, 0x26, 0xC6, 0xB6, 0x4A,
                                        0x9D, 0xEA, 0xCA, 0x6C, 0x01, 0xFD, 0x10, 0xCD};

// --- capsule ---
constexpr uint32_t kCapsuleHeaderSize = 0x1000;
constexpr uint32_t kCapsuleSize = 0x01001000;
// {4A3CA68B-7723-48FB-803D-578CC1FEC44D}
constexpr uint8_t kCapsuleGuid[16] = {0x8B, 0xA6, 0x3C, 0x4A, 0x23, 0x77, 0xFB, 0x48,
                                      0x80, 0x3D, 0x57, 0x8C, 0xC1, 0xFE, 0xC4, 0x4D};

// --- software SMIs on the APM control port ---
constexpr uint8_t kSmiImageLoad = 0x1D;
constexpr uint8_t kSmiPolicy = 0x1E;
constexpr uint8_t kSmiVerify = 0x1F;
constexpr uint8_t kSmiFlashBegin = 0x20;
constexpr uint8_t kSmiFlashRead = 0x21;
constexpr uint8_t kSmiFlashErase = 0x22;
constexpr uint8_t kSmiFlashWrite = 0x23;
constexpr uint8_t kSmiFlashEnd = 0x24;
constexpr uint8_t kSmiVariable = 0xEF;
// Register values that carry a buffer's physical address into SMM.
constexpr size_t kRegBufferLow = 1;
constexpr size_t kRegBufferHigh = 2;
constexpr size_t kRegVariableHeader = 4;
// Callers of the flash service's read, erase and write announce the SMI number here first.
constexpr uint16_t kFlashCommandPort = 0xE0;

// --- buffers named in the DSDT ---
constexpr char kFlashBufferName[5] = "QFBK";
constexpr char kVariableBufferName[5] = "QVBK";
constexpr uint32_t kFlashDataBufferSize = 0x20000;
constexpr uint32_t kImageLoadDataSize = 0x10000;
constexpr uint8_t kUpdateTypeNormal = 2;
constexpr uint8_t kUpdateTypeRuntime = 4;
constexpr uint32_t kUpdateRequestSeven = 7;
// The protect word a write into the SICF store must carry.
constexpr uint32_t kProtectWord = 0x80000000;
constexpr char kClearNvText[] = "ClearNV";  // with its terminator: 8 bytes

// --- variable service ---
constexpr uint32_t kVariableNameMaxUnits = 511;
constexpr uint32_t kVariableSetCopyLimit = 0x1A000;
constexpr uint8_t kVariableGet = 1;
constexpr uint8_t kVariableSet = 3;
constexpr uint32_t kVariableFailedBit = 1;
constexpr uint8_t kVarErrInvalidParameter = 0x82;
constexpr uint8_t kVarErrBufferTooSmall = 0x85;
constexpr uint8_t kVarErrUnsupported = 0x86;
constexpr uint8_t kVarErrDeviceError = 0x87;
constexpr uint8_t kVarErrNotFound = 0x8E;

// --- board data that lives in the flash ---
constexpr uint32_t kSicfStoreOffset = 0x564000;  // inside FV_BACKUP
constexpr uint32_t kSicfStoreSize = 0x4000;
constexpr uint32_t kSicfStoreHeaderSize = 8;
constexpr char kBsaMarker[4] = {'B', 'S', 'A', '_'};
constexpr uint32_t kBsaHeaderSize = 8;  // marker and 32-bit length
constexpr char kMeManifestMarker[4] = {'$', 'M', 'N', '2'};
constexpr uint32_t kMeMajorOffset = 8;  // then minor, hotfix, build: 16-bit each

// --- CMOS and POST ---
constexpr uint16_t kCmosIndexPort = 0x70;
constexpr uint16_t kPostCodePort = 0x80;

}  // namespace vboard::flashhw
