// The tools' C interface to the installed board (see tool_board.h). Every exception stays on
// this side: the caller gets a status and a reason.
#include "sim/kvio/tool_board.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <string>
#include <vector>

#include "sim/vboard/board.h"
#include "sim/vboard/vr_controller.h"

namespace {

void PutError(const std::string& text, char* error, uint32_t size) {
    if (error != nullptr && size > 0) {
        // snprintf cuts a long reason to fit and still terminates it: with size 8, seven
        // characters remain. The "%s" keeps a percent sign in the text, say from a path, from
        // being read as a format.
        std::snprintf(error, size, "%s", text.c_str());
    }
}

int32_t StartFrom(nlohmann::ordered_json (*load)(const std::string&), const std::string& source,
                  char* error, uint32_t errorSize) {
    try {
        vboard::Install(vboard::Board::Create(load(source)));
        return 1;
    } catch (const std::exception& e) {
        PutError(e.what(), error, errorSize);
        return 0;
    }
}

nlohmann::ordered_json ProfileFileOrDefault(const std::string& path) {
    return path.empty() ? vboard::Board::DefaultProfile() : vboard::Board::LoadProfileFile(path);
}

nlohmann::ordered_json NamedProfile(const std::string& name) {
    return name == "default" ? vboard::Board::DefaultProfile()
                             : vboard::Board::VariantProfile(name);
}

VboardRailOutput Rail(const char* name, const std::vector<int32_t>& millivolts) {
    VboardRailOutput rail{};
    std::snprintf(rail.name, sizeof rail.name, "%s", name);
    for (int32_t mv : millivolts) {
        if (rail.count < kVboardRailStates) {
            rail.millivolts[rail.count++] = mv;
        }
    }
    return rail;
}

std::vector<VboardRailOutput> RailOutputs(const vboard::Board& board) {
    const auto vr = [&](uint8_t reg) {
        return board.SmbusRegister(vboard::kVrControllerAddress, reg);
    };
    std::vector<VboardRailOutput> rails = {
        Rail("VR core", vboard::VrRailOutputMv(vboard::VrRail::Core, vr)),
        Rail("VR graphics", vboard::VrRailOutputMv(vboard::VrRail::Graphics, vr)),
    };
    struct Misc {
        const char* name;
        uint8_t reg;
    };
    for (const Misc& m :
         {Misc{"CPU Input", vboard::kMiscCpuInput},
          Misc{"PLL Termination", vboard::kMiscPllTermination}, Misc{"DRAM", vboard::kMiscDram}}) {
        std::vector<int32_t> millivolts;
        if (const auto value = board.SmbusRegister(vboard::kMiscRailAddress, m.reg)) {
            if (const auto mv = vboard::MiscRailOutputMv(m.reg, *value)) {
                millivolts.push_back(*mv);
            }
        }
        rails.push_back(Rail(m.name, millivolts));
    }
    return rails;
}

}  // namespace

extern "C" {

PLATFORM_EXPORT uint32_t PLATFORM_CDECL VBOARD_TestEquipment(void) {
    return kVboardToolInterfaceVersion;
}

PLATFORM_EXPORT int32_t PLATFORM_CDECL VBOARD_Start(const char* profilePath, char* error,
                                                    uint32_t errorSize) {
    return StartFrom(&ProfileFileOrDefault, profilePath != nullptr ? profilePath : "", error,
                     errorSize);
}

PLATFORM_EXPORT int32_t PLATFORM_CDECL VBOARD_StartNamed(const char* name, char* error,
                                                         uint32_t errorSize) {
    return StartFrom(&NamedProfile, name != nullptr ? name : "", error, errorSize);
}

PLATFORM_EXPORT int32_t PLATFORM_CDECL VBOARD_Save(const char* path, uint32_t indent, char* error,
                                                   uint32_t errorSize) {
    // Streamed to a temporary file that then replaces the file: an interrupted save leaves the
    // old file, and no second copy of the (large) text is held in memory.
    try {
        const auto board = vboard::Installed();
        const std::string temporary = std::string(path) + ".partial";
        {
            std::ofstream out(temporary, std::ios::trunc);
            out << std::setw(int(indent)) << board->SaveState() << "\n";
            out.close();
            if (!out) {
                std::error_code ignored;
                std::filesystem::remove(temporary, ignored);
                PutError(std::string("cannot write board file ") + path, error, errorSize);
                return 0;
            }
        }
        std::error_code failed;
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

PLATFORM_EXPORT void PLATFORM_CDECL VBOARD_Boards(VboardBoardNameFn fn, void* context) {
    std::vector<std::string> names = {"default"};
    const std::vector<std::string> variants = vboard::Board::VariantNames();
    names.insert(names.end(), variants.begin(), variants.end());
    for (const std::string& name : names) {
        const std::string description = NamedProfile(name).value("description", "");
        fn(context, name.c_str(), description.c_str());
    }
}

PLATFORM_EXPORT void PLATFORM_CDECL VBOARD_TraceEcho(int32_t echo) {
    vboard::SetDebugEcho(echo != 0);
}

PLATFORM_EXPORT void PLATFORM_CDECL VBOARD_MailboxLog(VboardMailboxRecordFn fn, void* context) {
    for (const vboard::MailboxRecord& r : vboard::Installed()->MailboxLog()) {
        VboardMailboxRecord record{};
        record.command = r.command;
        std::snprintf(record.name, sizeof record.name, "%s", r.name.c_str());
        record.guidData1 = r.guid.data1;
        record.guidData2 = r.guid.data2;
        record.guidData3 = r.guid.data3;
        std::copy(std::begin(r.guid.data4), std::end(r.guid.data4), record.guidData4);
        record.offset = r.offset;
        record.size = r.size;
        record.data = r.data;
        record.known = r.known ? 1 : 0;
        fn(context, &record);
    }
}

PLATFORM_EXPORT uint64_t PLATFORM_CDECL VBOARD_NowUs(void) {
    return vboard::Installed()->NowUs();
}

PLATFORM_EXPORT void PLATFORM_CDECL VBOARD_AdvanceUs(uint64_t us) {
    vboard::Installed()->AdvanceUs(us);
}

PLATFORM_EXPORT uint32_t PLATFORM_CDECL VBOARD_RailOutputs(VboardRailOutput* out,
                                                           uint32_t capacity) {
    const std::vector<VboardRailOutput> rails = RailOutputs(*vboard::Installed());
    std::copy_n(rails.begin(), std::min<size_t>(capacity, rails.size()), out);
    return uint32_t(rails.size());
}

}  // extern "C"
