// Client of the processor's overclocking mailbox: the handshake, the records it reads and
// writes, and the voltage unit conversions.
#pragma once
#include <cstdint>

#include "platform/os_lock.h"

struct OcCaps {
    uint8_t RatioLimit = 0;
    uint8_t RatioAdjustable = 0;
    uint8_t OverrideAllowed = 0;
    uint8_t OffsetAllowed = 0;
    uint8_t DomainId = 0;  // request input
};

struct VfSettingsRecord {
    uint8_t MaxOcRatio = 0;
    uint8_t VoltageTargetMode = 0;
    uint16_t VoltageTarget = 0;  // mV, 0 = no target
    int16_t VoltageOffset = 0;   // mV
};

struct VfItem {
    VfSettingsRecord VfSettings = {};
    uint8_t Param2 = 0;
    uint8_t DomainId = 0;
};
static_assert(sizeof(VfItem) == 8);

struct FivrConfig {
    uint8_t FlagBit2 = 0;
    uint8_t FlagBit3 = 0;
};

// Each operation returns the transport status (0 done, 1 wrong kind, 0x80000002 inconsistent
// read-back, 0x80000012 busy before the command or still running after its wait) and reports the
// processor's completion code through `completion`, which is left untouched when the transport
// failed. Reading operations leave their record untouched unless both are 0.
uint32_t OcMailboxRead(uint32_t kind, uint32_t commandWord, uint32_t* data, uint32_t* completion);
uint32_t OcMailboxWrite(uint32_t kind, uint32_t commandWord, uint32_t data, uint32_t* completion);
uint32_t GetOcCaps(OcCaps* caps, uint32_t* completion);
uint32_t GetVfItem(VfItem* item, uint32_t* completion);
uint32_t SetVfItem(VfItem item, uint32_t* completion);
uint32_t GetFivrConfig(FivrConfig* config, uint32_t* completion);
uint32_t SetFivrConfig(FivrConfig config, uint32_t* completion);

// A request succeeded when both its transport status and its completion code are 0.
struct OcRequest {
    uint32_t transport = 0;
    uint32_t completion = 0;
    bool Ok() const { return transport == 0 && completion == 0; }
    // What an error trace prints: the completion code, or the transport status when the
    // command never completed.
    uint32_t Code() const { return transport != 0 ? transport : completion; }
};

uint16_t VoltageToUnits(uint16_t millivolts);
uint16_t UnitsToVoltage(uint16_t units);
uint16_t OffsetToUnits(int16_t millivolts);
int16_t UnitsToOffset(uint16_t units);

// The host calls items from several threads; an item holds this across its whole sequence of
// mailbox requests and the MSR read-modify-writes that go with them.
class OcMailboxSequence {
public:
    OcMailboxSequence();
    OcMailboxSequence(const OcMailboxSequence&) = delete;
    OcMailboxSequence& operator=(const OcMailboxSequence&) = delete;

private:
    OsLockGuard guard_;
};
