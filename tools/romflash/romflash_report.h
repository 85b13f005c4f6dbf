// What romflash-tool says about a result: the code's name and meaning, whether the library set
// a message for it, the region of a flash offset, and the exit codes.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

namespace romflash_tool {

enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,    // the library refused or the update failed
    kExitUsage = 2,     // bad command line or value
    kExitNotFound = 3,  // missing, unreadable or invalid file (board, capsule), no library
};

class ToolError : public std::runtime_error {
public:
    ToolError(ExitCode code, const std::string& message)
        : std::runtime_error(message), code_(code) {}
    ExitCode code() const { return code_; }

private:
    ExitCode code_;
};

struct ResultInfo {
    const char* name;
    const char* meaning;
    bool setsMessage;  // FWXP_message holds this code's text
};
ResultInfo DescribeResult(uint32_t code);
// "0x%08X".
std::string Hex(uint32_t v);
// Name of the flash region that holds the offset, or "outside the layout".
std::string RegionOf(uint32_t offset);
// The offset in "BIOS update failed: flash verify error at 0x%08X. ", if the text is one.
bool VerifyFailureOffset(const std::string& message, uint32_t* offset);

}  // namespace romflash_tool
