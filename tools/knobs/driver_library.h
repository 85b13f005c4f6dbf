// The driver library knobs reaches the hardware through: KVIO.dll (KVIO.so on Linux, with the
// kernel32.so binding when its folder holds one), opened by full path from one folder before
// the plug-in loads, so the plug-in's load-time import binds to this already loaded module.
#pragma once
#include <optional>
#include <string>

namespace knobs {

class DriverLibrary {
public:
    // directory: the folder named by --driver, else empty for the folder of knobs itself. No
    // other place is searched. Throws CommandError(kExitNotFound) naming the library that
    // cannot be loaded.
    static DriverLibrary Open(const std::string& directory);

    void* Handle() const { return handle_; }
    // The driver library's full path.
    const std::string& Path() const { return path_; }

    // Asks the driver to answer without changing anything: a read of the POST-code port, a
    // read of the time-stamp counter every processor has, and a map of the BIOS data area that
    // is unmapped again. nullopt when all answered, else which call failed. The values read
    // prove nothing (an undecoded port reads all ones); only the calls' own answers count.
    std::optional<std::string> Probe() const;

private:
    void* handle_ = nullptr;
    std::string path_;
};

}  // namespace knobs
