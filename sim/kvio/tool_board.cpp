// The flashing tool's C interface to the installed board (see tool_board.h). Every exception
// stays on this side: the caller gets a status and a reason.
#include "sim/kvio/tool_board.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <string>

#include "sim/vboard/board.h"

namespace {

void PutError(const std::string& text, char* error, uint32_t size) {
    if (error != nullptr && size > 0) {
        // snprintf cuts a long reason to fit and still terminates it: with size 8, seven
        // characters remain. The "%s" keeps a percent sign in the text, say from a path, from
        // being read as a format.
        std::snprintf(error, size, "%s", text.c_str());
    }
}

}  // namespace

extern "C" {

PLATFORM_EXPORT uint32_t PLATFORM_CDECL VBOARD_TestEquipment(void) {
    return kVboardToolInterfaceVersion;
}

PLATFORM_EXPORT int32_t PLATFORM_CDECL VBOARD_Start(const char* profilePath, char* error,
                                                    uint32_t errorSize) {
    try {
        const bool named = profilePath != nullptr && *profilePath != '\0';
        // The board is loaded and created before Install is entered, so a bad profile throws first
        // and never replaces the installed board.
        vboard::Install(vboard::Board::Create(named ? vboard::Board::LoadProfileFile(profilePath)
                                                    : vboard::Board::DefaultProfile()));
        return 1;
    } catch (const std::exception& e) {
        PutError(e.what(), error, errorSize);
        return 0;
    }
}

PLATFORM_EXPORT int32_t PLATFORM_CDECL VBOARD_Save(const char* path, char* error,
                                                   uint32_t errorSize) {
    // Streamed to a temporary file that then replaces the file: an interrupted save leaves the
    // old file, and no second copy of the (large) text is held in memory.
    try {
        const auto board = vboard::Installed();
        // The temporary sits beside its target, "a.json.partial" for "a.json", so the rename stays
        // within one directory. path must not be null.
        const std::string temporary = std::string(path) + ".partial";
        {
            std::ofstream out(temporary, std::ios::trunc);
            out << std::setw(1) << board->SaveState() << "\n";
            // Closing flushes the last buffered bytes, so a full disk shows in the check below;
            // the destructor would lose that error.
            out.close();
            if (!out) {
                // A failed removal is ignored because the write error is what the caller needs to
                // hear.
                std::error_code ignored;
                std::filesystem::remove(temporary, ignored);
                PutError(std::string("cannot write board file ") + path, error, errorSize);
                return 0;
            }
        }
        std::error_code failed;
        // The stream's scope has ended, so the file is closed before it is renamed. The error_code
        // form lets the message name the path.
        std::filesystem::rename(temporary, path, failed);
        if (failed) {
            PutError(std::string("cannot write board file ") + path + ": " + failed.message(),
                     error, errorSize);
            return 0;
        }
        return 1;
    } catch (const std::exception& e) {
        PutError(e.what(), error, errorSize);
        return 0;
    }
}

PLATFORM_EXPORT void PLATFORM_CDECL VBOARD_ClearFlashCounts(void) {
    vboard::Installed()->Flash().ClearCounters();
}

PLATFORM_EXPORT void PLATFORM_CDECL VBOARD_FlashCounts(VboardFlashCounts* counts) {
    vboard::FlashBoard& flash = vboard::Installed()->Flash();
    const vboard::FlashCounters c = flash.Counters();
    uint64_t written = 0;
    for (const uint32_t programs : flash.ProgramCounts()) {
        // Counts blocks, not programs: per-block counts of 3, 0 and 1 add up to 2.
        written += programs != 0 ? 1 : 0;
    }
    *counts = VboardFlashCounts{c.erases, c.programs, written, c.chipMicros};
}

PLATFORM_EXPORT void PLATFORM_CDECL VBOARD_ListenSteps(VboardStepFn fn, void* context) {
    vboard::FlashBoard& flash = vboard::Installed()->Flash();
    if (fn == nullptr) {
        flash.SetStepListener(nullptr);
        return;
    }
    // fn and context are captured by value because the listener outlives this call; whatever
    // context points to must live until the listener is replaced or cleared.
    flash.SetStepListener([fn, context](const vboard::StepRecordSeen& s) {
        // Filled by position, so the order must match VboardStep. The record is a local: fn must
        // copy what it wants to keep.
        const VboardStep step{s.callback, s.dataBuffer, s.offset,      s.length,
                              s.checksum, s.command,    s.dataChecksum};
        fn(context, &step);
    });
}

}  // extern "C"
