// The virtual board's interface for the tools (knobs, romflash-tool): plain C functions exported
// by the stand-in driver library (KVIO.dll, on Linux KVIO.so). A tool looks them up by name at
// run time, and only when the marker function is exported, so the same program runs beside a
// driver library that has none of them. Only plain data crosses: the tool may link another copy
// of the C++ runtime than the board.
#pragma once
#include <cstdint>

#include "platform/callconv.h"

extern "C" {

// The marker's answer: the version of this interface.
inline constexpr uint32_t kVboardToolInterfaceVersion = 2;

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

// One request the firmware-variable mailbox received.
struct VboardMailboxRecord {
    uint32_t command;
    char name[128];  // UTF-8 of the variable's name, cut to fit
    uint32_t guidData1;
    uint16_t guidData2;
    uint16_t guidData3;
    uint8_t guidData4[8];
    uint32_t offset;
    uint32_t size;
    uint32_t data;
    uint32_t known;  // 1: the variable exists and the field lies inside it
};

typedef void(PLATFORM_CDECL* VboardMailboxRecordFn)(void* context,
                                                    const VboardMailboxRecord* record);
// A named board: "default" first, then the variants.
typedef void(PLATFORM_CDECL* VboardBoardNameFn)(void* context, const char* name,
                                                const char* description);

// What a regulator rail outputs according to the board's model of its controller: one value
// per power state; count 0 when the controller does not answer.
inline constexpr uint32_t kVboardRailStates = 8;
struct VboardRailOutput {
    char name[32];
    uint32_t count;
    int32_t millivolts[kVboardRailStates];
};

// Marker: present only in the stand-in. Returns kVboardToolInterfaceVersion.
typedef uint32_t(PLATFORM_CDECL* VboardTestEquipmentFn)(void);
// Creates the board from the profile file (null or "": the default board) and installs it.
// 1 on success; 0 with the reason in error (always terminated).
typedef int32_t(PLATFORM_CDECL* VboardStartFn)(const char* profilePath, char* error,
                                               uint32_t errorSize);
// The same from one of the named boards (VboardBoardsFn lists them).
typedef int32_t(PLATFORM_CDECL* VboardStartNamedFn)(const char* name, char* error,
                                                    uint32_t errorSize);
// Writes the installed board's whole state to the file as JSON indented by indent spaces.
// 1 on success; 0 with the reason.
typedef int32_t(PLATFORM_CDECL* VboardSaveFn)(const char* path, uint32_t indent, char* error,
                                              uint32_t errorSize);
typedef void(PLATFORM_CDECL* VboardClearFlashCountsFn)(void);
typedef void(PLATFORM_CDECL* VboardFlashCountsFn)(VboardFlashCounts* counts);
// Each step record SEG32_CALLBACK carries is handed to fn as it arrives (null fn: none).
typedef void(PLATFORM_CDECL* VboardListenStepsFn)(VboardStepFn fn, void* context);
// Each named board is handed to fn, in order.
typedef void(PLATFORM_CDECL* VboardBoardsFn)(VboardBoardNameFn fn, void* context);
// 1: the lines the libraries send to OutputDebugStringA are echoed on stderr; 0: not.
typedef void(PLATFORM_CDECL* VboardTraceEchoFn)(int32_t echo);
// Each mailbox request of the run so far is handed to fn, in order.
typedef void(PLATFORM_CDECL* VboardMailboxLogFn)(VboardMailboxRecordFn fn, void* context);
// The board's clock in microseconds, and moving it on.
typedef uint64_t(PLATFORM_CDECL* VboardNowUsFn)(void);
typedef void(PLATFORM_CDECL* VboardAdvanceUsFn)(uint64_t us);
// Copies up to capacity rails into out and returns how many there are.
typedef uint32_t(PLATFORM_CDECL* VboardRailOutputsFn)(VboardRailOutput* out, uint32_t capacity);

}  // extern "C"

// The exported names.
namespace vboard::tool_names {
inline constexpr const char* kMarker = "VBOARD_TestEquipment";
inline constexpr const char* kStart = "VBOARD_Start";
inline constexpr const char* kSave = "VBOARD_Save";
inline constexpr const char* kClearFlashCounts = "VBOARD_ClearFlashCounts";
inline constexpr const char* kFlashCounts = "VBOARD_FlashCounts";
inline constexpr const char* kListenSteps = "VBOARD_ListenSteps";
inline constexpr const char* kStartNamed = "VBOARD_StartNamed";
inline constexpr const char* kBoards = "VBOARD_Boards";
inline constexpr const char* kTraceEcho = "VBOARD_TraceEcho";
inline constexpr const char* kMailboxLog = "VBOARD_MailboxLog";
inline constexpr const char* kNowUs = "VBOARD_NowUs";
inline constexpr const char* kAdvanceUs = "VBOARD_AdvanceUs";
inline constexpr const char* kRailOutputs = "VBOARD_RailOutputs";
}  // namespace vboard::tool_names
