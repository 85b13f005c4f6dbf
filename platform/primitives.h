// Port, physical-memory, PCI, MSR and CPUID primitives over the KVIO driver library, and the
// byte and text routines the ACPI and mailbox code needs. Stateless but for the graphics flag.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t PHYS_ACCESS_FAILED = 0x80000002;

// PCI configuration space is reached through a memory-mapped window.
constexpr uint32_t kPciConfigWindow = 0xC0000000;
constexpr uint32_t kPageSize = 0x1000;
constexpr uint32_t kPageMask = kPageSize - 1;

// Graphics enable bits of the host bridge (device 0:0.0).
constexpr uint32_t kHostBridgeGraphicsControl = 0x50;  // bit 1 set: integrated graphics disabled
constexpr uint32_t kHostBridgeDeviceEnable = 0x54;     // bit 4 set: graphics device enabled
constexpr uint32_t kGraphicsDisableBit = 1u << 1;
constexpr uint32_t kGraphicsDeviceEnableBit = 1u << 4;
constexpr uint16_t kIntelVendorId = 0x8086;

uint8_t ReadPortByte(uint32_t port);
uint32_t ReadPortDword(uint32_t port);
void WritePortByte(uint32_t port, uint32_t value);

void* MapPhysical(uintptr_t physical, uint32_t length, uintptr_t* handle);
void UnmapPhysical(uintptr_t handle, void* linear);

uint32_t ReadPhys8(uintptr_t address, uint8_t* result);
uint32_t ReadPhys16(uintptr_t address, uint16_t* result);
uint32_t ReadPhys32(uintptr_t address, uint32_t* result);
uint32_t WritePhys8(uintptr_t address, uint8_t value);
uint32_t WritePhys16(uintptr_t address, uint16_t value);
uint32_t WritePhys32(uintptr_t address, uint32_t value);

uintptr_t PciConfigAddress(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg);
uint32_t ReadPciConfig8(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg,
                        uint8_t* result);
uint32_t ReadPciConfig16(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg,
                         uint16_t* result);
uint32_t ReadPciConfig32(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg,
                         uint32_t* result);
uint32_t WritePciConfig8(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg,
                         uint8_t value);
uint32_t WritePciConfig16(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg,
                          uint16_t value);
uint32_t WritePciConfig32(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg,
                          uint32_t value);

// False when the driver failed the access (the processor faulted on it); a failed read leaves
// `result` as it was.
bool ReadMsr(uint32_t index, uint64_t* result);
// False when the processor refused the write (the driver reports the fault).
bool WriteMsr(uint32_t index, uint64_t value);
void ReadCpuid(uint32_t leaf, uint32_t subleaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx,
               uint32_t* edx);

// Integrated graphics. The active flag is one process-wide byte, written at load.
void GetIgdActive(uint8_t* active);
uint8_t IgdActiveFlag();
void GetIgdVendorId(uint16_t* vendor);

size_t WideLength(const uint16_t* text);
int32_t FindWidePattern(const uint8_t* data, uint32_t length, const uint16_t* pattern);
uint32_t CompareBytes(const void* a, const void* b, uint32_t n);
void CopyBytes(void* dst, const void* src, uint32_t n);
void* FillBytes(void* dst, uint8_t value, uint32_t n);
