// Binary layouts of the ACPI structures the libraries read, declared once: the product parses
// them and the virtual board builds its tables from the same declarations.
#pragma once
#include <cstddef>
#include <cstdint>

namespace acpi {

constexpr uint32_t Signature(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 |
           uint32_t(uint8_t(text[2])) << 16 | uint32_t(uint8_t(text[3])) << 24;
}

constexpr uint32_t kSigFadt = Signature("FACP");
constexpr uint32_t kSigDsdt = Signature("DSDT");
constexpr uint32_t kSigFacs = Signature("FACS");
constexpr uint32_t kSigRsdt = Signature("RSDT");
constexpr uint32_t kFirmwareTableProviderAcpi = 0x41435049;  // 'ACPI'

// The RSDP lies on a 16-byte boundary somewhere in the BIOS area.
constexpr uint32_t kRsdpSearchBase = 0xE0000;
constexpr uint32_t kRsdpSearchLength = 0x20000;

#pragma pack(push, 1)
struct Rsdp {           // ACPI 1.0 part of the root system description pointer
    char signature[8];  // "RSD PTR "
    uint8_t checksum;
    char oemId[6];
    uint8_t revision;
    uint32_t rsdtAddress;
};

struct TableHeader {
    uint32_t signature;
    uint32_t length;
    uint8_t revision;
    uint8_t checksum;
    char oemId[6];
    char oemTableId[8];
    uint32_t oemRevision;
    uint32_t creatorId;
    uint32_t creatorRevision;
};

// Fixed ACPI description table up to the flags word (the ACPI 1.0 body).
struct Fadt {
    TableHeader header;
    uint32_t firmwareCtrl;  // FACS
    uint32_t dsdt;
    uint8_t reserved0;
    uint8_t preferredPmProfile;
    uint16_t sciInterrupt;
    uint32_t smiCommand;
    uint8_t acpiEnable;
    uint8_t acpiDisable;
    uint8_t s4BiosRequest;
    uint8_t pstateControl;
    uint32_t pm1aEventBlock;
    uint32_t pm1bEventBlock;
    uint32_t pm1aControlBlock;
    uint32_t pm1bControlBlock;
    uint32_t pm2ControlBlock;
    uint32_t pmTimerBlock;
    uint32_t gpe0Block;
    uint32_t gpe1Block;
    uint8_t pm1EventLength;
    uint8_t pm1ControlLength;
    uint8_t pm2ControlLength;
    uint8_t pmTimerLength;
    uint8_t gpe0Length;
    uint8_t gpe1Length;
    uint8_t gpe1Base;
    uint8_t cstControl;
    uint16_t c2Latency;
    uint16_t c3Latency;
    uint16_t flushSize;
    uint16_t flushStride;
    uint8_t dutyOffset;
    uint8_t dutyWidth;
    uint8_t dayAlarm;
    uint8_t monthAlarm;
    uint8_t century;
    uint16_t bootArchitecture;
    uint8_t reserved1;
    uint32_t flags;
};

struct Facs {
    uint32_t signature;
    uint32_t length;
    uint32_t hardwareSignature;
    uint32_t wakingVector;
    uint32_t globalLock;
    uint32_t flags;
    uint8_t reserved[40];
};
#pragma pack(pop)

static_assert(sizeof(Rsdp) == 20 && offsetof(Rsdp, rsdtAddress) == 16);
static_assert(sizeof(TableHeader) == 36 && offsetof(TableHeader, length) == 4);
static_assert(offsetof(Fadt, firmwareCtrl) == 36 && offsetof(Fadt, dsdt) == 40);
static_assert(offsetof(Fadt, smiCommand) == 48 && offsetof(Fadt, pm1aEventBlock) == 56);
static_assert(sizeof(Fadt) == 116);
static_assert(sizeof(Facs) == 64 && offsetof(Facs, globalLock) == 16);

constexpr uint32_t kRsdtEntriesOffset = sizeof(TableHeader);
constexpr uint32_t kRsdtMaxEntries = 256;
constexpr uint32_t kRsdtMapLength = kRsdtEntriesOffset + 4 * kRsdtMaxEntries;  // 1060

// FACS global lock word.
constexpr uint32_t kGlobalLockPending = 1u << 0;
constexpr uint32_t kGlobalLockOwned = 1u << 1;

// PM1 event block: PM1_STS in the low 16 bits of the dword, PM1_EN in the high 16.
constexpr uint32_t kPm1EnGlobalLockEnable = 1u << 21;  // GBL_EN as seen in the dword read
constexpr uint32_t kPm1EnableByteOffset = 2;           // PM1_EN low byte
constexpr uint8_t kPm1EnGblEnBit = 1u << 5;            // GBL_EN within that byte
constexpr uint8_t kPm1StsGblStsBit = 1u << 5;          // GBL_STS, write 1 to clear
constexpr uint32_t kGlobalReleaseOffset = 0x30;        // board register that signals a release
constexpr uint8_t kGlobalReleaseBit = 1u << 7;

// AML: NameOp, the 4-character name, DWordPrefix, then the 32-bit value.
constexpr uint8_t kAmlNameOp = 0x08;
constexpr uint8_t kAmlDwordPrefix = 0x0C;

}  // namespace acpi
