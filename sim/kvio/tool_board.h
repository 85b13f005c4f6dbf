// The virtual board's interface for the flashing tool: plain C functions exported by the stand-in
// driver library (KVIO.dll, on Linux KVIO.so). The tool looks them up by name
// at run time, and only when the marker function is exported, so the same program runs beside a
// driver library that has none of them. Only plain data crosses: the tool may link another copy
// of the C++ runtime than the board.
#pragma once
#include <cstdint>

#include "platform/callconv.h"

extern "C" {

// The marker's answer: the version of this interface.
inline constexpr uint32_t kVboardToolInterfaceVersion = 1;

struct VboardFlashCounts {
    uint64_t erases;
    uint64_t programs;
    uint64_t blocksWritten;  // 4 KB blocks programmed at least once since the last clear
    double chipMicros;       // modelled time on the real chip
};

struct VboardStep {
    uintptr_t callback;
    uint32_t dataBuffer;
    uint32_t offset;
    uint32_t length;
    uint32_t checksum;
    uint8_t command;
    uint32_t dataChecksum;
};

typedef void(PLATFORM_CDECL* VboardStepFn)(void* context, const VboardStep* step);

// Marker: present only in the stand-in. Returns kVboardToolInterfaceVersion.
typedef uint32_t(PLATFORM_CDECL* VboardTestEquipmentFn)(void);
// Creates the board from the profile file (null or "": the default board) and installs it.
// 1 on success; 0 with the reason in error (always terminated).
typedef int32_t(PLATFORM_CDECL* VboardStartFn)(const char* profilePath, char* error,
                                               uint32_t errorSize);
// Writes the installed board's whole state to the file. 1 on success; 0 with the reason.
typedef int32_t(PLATFORM_CDECL* VboardSaveFn)(const char* path, char* error, uint32_t errorSize);
typedef void(PLATFORM_CDECL* VboardClearFlashCountsFn)(void);
typedef void(PLATFORM_CDECL* VboardFlashCountsFn)(VboardFlashCounts* counts);
// Each step record SEG32_CALLBACK carries is handed to fn as it arrives (null fn: none).
typedef void(PLATFORM_CDECL* VboardListenStepsFn)(VboardStepFn fn, void* context);

}  // extern "C"

// The exported names.
namespace vboard::tool_names {
inline constexpr const char* kMarker = "VBOARD_TestEquipment";
inline constexpr const char* kStart = "VBOARD_Start";
inline constexpr const char* kSave = "VBOARD_Save";
inline constexpr const char* kClearFlashCounts = "VBOARD_ClearFlashCounts";
inline constexpr const char* kFlashCounts = "VBOARD_FlashCounts";
inline constexpr const char* kListenSteps = "VBOARD_ListenSteps";
}  // namespace vboard::tool_names
