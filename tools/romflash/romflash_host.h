// Loads the update library of this program's width by name, as the real flashing tool does,
// and binds its five functions and its exported data.
#pragma once
#include <cstdint>
#include <string>

#include "romflash/romflash.h"

namespace romflash_tool {

// ROMFLASH_LIBRARY when set, else the library of this width beside the executable.
std::string DefaultLibraryPath();

class RomflashLibrary {
public:
    explicit RomflashLibrary(const std::string& path);  // throws ToolError(kExitNotFound)
    ~RomflashLibrary();
    RomflashLibrary(const RomflashLibrary&) = delete;
    RomflashLibrary& operator=(const RomflashLibrary&) = delete;

    FwxpSwVersionFn swVersion = nullptr;
    FwxpImageFn checkImage = nullptr;
    FwxpImageFn updateFirmware = nullptr;
    FwxpGetImageFn getImage = nullptr;
    FwxpPreCheckFn preCheck = nullptr;

    const char* Text(const char* name) const;
    uint32_t Word(const char* name) const;
    uint8_t Byte(const char* name) const;
    uint32_t* CallerId() const;
    uint32_t BlockCount() const;
    std::string Message() const;

private:
    void* Symbol(const char* name) const;
    void* handle_ = nullptr;
};

}  // namespace romflash_tool
