// Binary layouts of the ACPI structures the libraries read, declared once: the product parses
// them and the virtual board builds its tables from the same declarations. Every field offset
// and every size is pinned below; the values in the tables are the product's and the board's own.
#pragma once
#include <cstddef>
#include <cstdint>

namespace acpi {

#pragma pack(push, 1)
// The size is used as well as the fields: IsValidRsdp sums exactly these 20 bytes and looks for
// the 2.0 length dword right behind them, so a field added here would break both.
struct Rsdp {           // ACPI 1.0 part of the root system description pointer
    char signature[8];  // "RSD PTR "
    // Chosen so that all 20 bytes add up to zero modulo 256: if the other 19 sum to 0x3F4, this
    // byte is 0x0C.
    uint8_t checksum;
    char oemId[6];
    uint8_t revision;
    // Physical address. FindRsdt caches it, and a zero here reads as no RSDT found.
    uint32_t rsdtAddress;
};

// The RSDT's entries start straight after this header, so its size of 36 is also
// kRsdtEntriesOffset.
struct TableHeader {
    // Four ASCII characters read as a little-endian dword, so "FACP" compares as 0x50434146.
    uint32_t signature;
    // Counts the header too: an RSDT with length 52 holds (52 - 36) / 4 = 4 entries.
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
    // PointsAtDsdt follows this address to recognise a FADT by content; its 44-byte probe ends
    // exactly after this field.
    uint32_t dsdt;
    uint8_t reserved0;
    uint8_t preferredPmProfile;
    uint16_t sciInterrupt;
    // I/O port that LocateMailbox caches for RaiseSmi, where zero means that no request can be
    // raised.
    uint32_t smiCommand;
    uint8_t acpiEnable;
    uint8_t acpiDisable;
    uint8_t s4BiosRequest;
    uint8_t pstateControl;
    // GetPm1EventPort keeps the low 16 bits as the port; the status register is there and the
    // enable register two bytes above.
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
    // Sits at odd offset 109 after the single century byte. Without the packing it would move to
    // 110 and push flags from 112 to 116.
    uint16_t bootArchitecture;
    uint8_t reserved1;
    uint32_t flags;
};

// Shares only signature and length with TableHeader; the fields after them differ, so it must not
// be parsed as one.
struct Facs {
    uint32_t signature;
    uint32_t length;
    uint32_t hardwareSignature;
    uint32_t wakingVector;
    // Changed in place by atomic compare-and-exchange on the mapped memory. UnmapLockWord
    // subtracts this offset to get back the address that was mapped.
    uint32_t globalLock;
    uint32_t flags;
    uint8_t reserved[40];
};
#pragma pack(pop)

// With packing on, a changed field type shifts every later field, and these checks turn that into
// a build error.
static_assert(sizeof(Rsdp) == 20);
static_assert(offsetof(Rsdp, signature) == 0 && offsetof(Rsdp, checksum) == 8);
static_assert(offsetof(Rsdp, oemId) == 9 && offsetof(Rsdp, revision) == 15);
static_assert(offsetof(Rsdp, rsdtAddress) == 16);

static_assert(sizeof(TableHeader) == 36);
static_assert(offsetof(TableHeader, signature) == 0 && offsetof(TableHeader, length) == 4);
static_assert(offsetof(TableHeader, revision) == 8 && offsetof(TableHeader, checksum) == 9);
static_assert(offsetof(TableHeader, oemId) == 10 && offsetof(TableHeader, oemTableId) == 16);
static_assert(offsetof(TableHeader, oemRevision) == 24 && offsetof(TableHeader, creatorId) == 28);
static_assert(offsetof(TableHeader, creatorRevision) == 32);

static_assert(sizeof(Fadt) == 116);
static_assert(offsetof(Fadt, header) == 0);
static_assert(offsetof(Fadt, firmwareCtrl) == 36 && offsetof(Fadt, dsdt) == 40);
static_assert(offsetof(Fadt, reserved0) == 44 && offsetof(Fadt, preferredPmProfile) == 45);
static_assert(offsetof(Fadt, sciInterrupt) == 46 && offsetof(Fadt, smiCommand) == 48);
static_assert(offsetof(Fadt, acpiEnable) == 52 && offsetof(Fadt, acpiDisable) == 53);
static_assert(offsetof(Fadt, s4BiosRequest) == 54 && offsetof(Fadt, pstateControl) == 55);
static_assert(offsetof(Fadt, pm1aEventBlock) == 56 && offsetof(Fadt, pm1bEventBlock) == 60);
static_assert(offsetof(Fadt, pm1aControlBlock) == 64 && offsetof(Fadt, pm1bControlBlock) == 68);
static_assert(offsetof(Fadt, pm2ControlBlock) == 72 && offsetof(Fadt, pmTimerBlock) == 76);
static_assert(offsetof(Fadt, gpe0Block) == 80 && offsetof(Fadt, gpe1Block) == 84);
static_assert(offsetof(Fadt, pm1EventLength) == 88 && offsetof(Fadt, pm1ControlLength) == 89);
static_assert(offsetof(Fadt, pm2ControlLength) == 90 && offsetof(Fadt, pmTimerLength) == 91);
static_assert(offsetof(Fadt, gpe0Length) == 92 && offsetof(Fadt, gpe1Length) == 93);
static_assert(offsetof(Fadt, gpe1Base) == 94 && offsetof(Fadt, cstControl) == 95);
static_assert(offsetof(Fadt, c2Latency) == 96 && offsetof(Fadt, c3Latency) == 98);
static_assert(offsetof(Fadt, flushSize) == 100 && offsetof(Fadt, flushStride) == 102);
static_assert(offsetof(Fadt, dutyOffset) == 104 && offsetof(Fadt, dutyWidth) == 105);
static_assert(offsetof(Fadt, dayAlarm) == 106 && offsetof(Fadt, monthAlarm) == 107);
static_assert(offsetof(Fadt, century) == 108 && offsetof(Fadt, bootArchitecture) == 109);
static_assert(offsetof(Fadt, reserved1) == 111 && offsetof(Fadt, flags) == 112);

static_assert(sizeof(Facs) == 64);
static_assert(offsetof(Facs, signature) == 0 && offsetof(Facs, length) == 4);
static_assert(offsetof(Facs, hardwareSignature) == 8 && offsetof(Facs, wakingVector) == 12);
static_assert(offsetof(Facs, globalLock) == 16 && offsetof(Facs, flags) == 20);
static_assert(offsetof(Facs, reserved) == 24);

}  // namespace acpi
