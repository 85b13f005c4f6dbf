#include "tools/romflash/romflash_host.h"

#include <cstdlib>
#include <cstring>

#include "tools/host/shared_library.h"
#include "tools/romflash/romflash_report.h"

namespace romflash_tool {

std::string DefaultLibraryPath() {
    if (const char* path = std::getenv("ROMFLASH_LIBRARY")) {
        return path;
    }
    return tools::ProgramDirectory() + ROMFLASH_LIBRARY_NAME;
}

#if defined(_WIN32)
namespace {

// The update library imports KVIO.dll at load time, and Windows blames the update library when
// that one is missing or of the other width: the driver library is loaded first, beside the
// update library or where Windows looks for it, so that the message names it.
void LoadDriverLibrary(const std::string& libraryPath) {
    constexpr unsigned long kModuleNotFound = 126;
    constexpr unsigned long kBadFormat = 193;
    const size_t slash = libraryPath.find_last_of("\\/");
    const std::string beside =
        (slash == std::string::npos ? std::string() : libraryPath.substr(0, slash + 1)) +
        "KVIO.dll";
    std::string reason;
    unsigned long code = 0;
    if (tools::OpenLibrary(beside, &reason, &code) != nullptr) {
        return;
    }
    if (code == kModuleNotFound && tools::OpenLibrary("KVIO.dll", &reason, &code) != nullptr) {
        return;
    }
    if (code != kModuleNotFound && code != kBadFormat) {
        return;  // the update library's own load reports it
    }
    const std::string what = code == kModuleNotFound
                                 ? "is missing (Windows error 126)"
                                 : "is a library of the other width (Windows error 193)";
    throw ToolError(kExitNotFound, "cannot load the driver library KVIO.dll that " + libraryPath +
                                       " needs: " + beside + " " + what +
                                       ". The real KVIO.dll and its driver must be installed.");
}

}  // namespace
#endif

RomflashLibrary::RomflashLibrary(const std::string& path) {
#if defined(_WIN32)
    LoadDriverLibrary(path);
#endif
    std::string reason;
    handle_ = tools::OpenLibrary(path, &reason);
    if (handle_ == nullptr) {
        throw ToolError(kExitNotFound, "cannot load the update library " + path + ": " + reason);
    }
    swVersion = reinterpret_cast<FwxpSwVersionFn>(Symbol("FWXP_check_bios_sw_version"));
    checkImage = reinterpret_cast<FwxpImageFn>(Symbol("FWXP_check_bios_image"));
    updateFirmware = reinterpret_cast<FwxpImageFn>(Symbol("FWXP_update_bios_firmware"));
    getImage = reinterpret_cast<FwxpGetImageFn>(Symbol("FWXP_get_bios_image"));
    preCheck = reinterpret_cast<FwxpPreCheckFn>(Symbol("FWXP_platform_specific_update_pre_check"));
}

RomflashLibrary::~RomflashLibrary() {
    // The library's buffers live for the process; it stays loaded until the end.
}

void* RomflashLibrary::Symbol(const char* name) const {
    void* symbol = tools::LibrarySymbol(handle_, name);
    if (symbol == nullptr) {
        throw ToolError(kExitNotFound, std::string("the update library lacks ") + name);
    }
    return symbol;
}

const char* RomflashLibrary::Text(const char* name) const {
    return static_cast<const char*>(Symbol(name));
}

uint32_t RomflashLibrary::Word(const char* name) const {
    uint32_t v;
    std::memcpy(&v, Symbol(name), sizeof v);
    return v;
}

uint8_t RomflashLibrary::Byte(const char* name) const {
    return *static_cast<const uint8_t*>(Symbol(name));
}

uint32_t* RomflashLibrary::CallerId() const {
    return static_cast<uint32_t*>(Symbol("FWXP_caller_id"));
}

uint32_t RomflashLibrary::BlockCount() const {
    return Word("FWXP_block_count");
}

std::string RomflashLibrary::Message() const {
    const char* text = Text("FWXP_message");
    return std::string(text, strnlen(text, FWXP_MESSAGE_SIZE));
}

}  // namespace romflash_tool
