// Exit codes of `knobs` and the error that carries one out of a command.
#pragma once
#include <stdexcept>
#include <string>

namespace knobs {

enum ExitCode : int {
    kExitOk = 0,
    kExitItemFailed = 1,  // the plug-in answered a status other than OK or DEFAULT
    kExitUsage = 2,       // bad command line, malformed value, ambiguous name
    kExitNotFound = 3,    // unknown item, unreadable or invalid board file, no plug-in
};

class CommandError : public std::runtime_error {
public:
    CommandError(ExitCode code, const std::string& message)
        : std::runtime_error(message), code_(code) {}
    ExitCode code() const { return code_; }

private:
    ExitCode code_;
};

}  // namespace knobs
