/*
 * Tells the Linux hardware backend from other driver libraries by two exported functions, then
 * settles whether the backend may send writes. The gates run first, and their answer, the options
 * and the command in `writes` lead to a throw, a read-only session or a call that lifts the write
 * lock. That call is reached only after the gates answered kGatePass and the caller gave
 * --allow-writes.
 */
#include "tools/knobs/linux_backend.h"

#include <cstdint>
#include <ostream>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "tools/host/shared_library.h"
#include "tools/items/command_error.h"

namespace knobs {

namespace {

using CheckGatesFn = int32_t (*)(uint32_t flags, char* text, uint32_t size);
using AllowWritesFn = void (*)(int32_t allow);

// LINUXHW_CheckGates's flags and answers.
constexpr uint32_t kGateAnyBoard = 1;
constexpr uint32_t kGateSharePorts = 2;
constexpr int32_t kGatePass = 0;
// The board may be read but not written. Unlike other answers besides kGatePass, this one does not
// stop a reading command.
constexpr int32_t kGateReadOnly = 1;
constexpr size_t kGateTextSize = 4096;

}  // namespace

std::optional<bool> PrepareLinuxBackend(const DriverLibrary& driver,
                                        const LinuxBackendOptions& options,
                                        const std::string& writes, std::ostream& err) {
    const auto checkGates =
        reinterpret_cast<CheckGatesFn>(tools::LibrarySymbol(driver.Handle(), "LINUXHW_CheckGates"));
    const auto allowWrites = reinterpret_cast<AllowWritesFn>(
        tools::LibrarySymbol(driver.Handle(), "LINUXHW_AllowWrites"));
    // Both exports are needed: a library with just one of them is handled as another driver
    // library.
    if (checkGates == nullptr || allowWrites == nullptr) {
        for (const auto& [given, name] :
             {std::pair<bool, const char*>{options.allowWrites, "--allow-writes"},
              {options.anyBoard, "--any-board"},
              {options.sharePorts, "--share-ports"}}) {
            if (given) {
                err << fmt::format(
                    "knobs: {} applies to the Linux hardware backend only, not to "
                    "{}; ignored\n",
                    name, driver.Path());
            }
        }
        return std::nullopt;
    }
    // Zero-filled, so the text reads as an empty string if the gates write nothing into it.
    std::vector<char> text(kGateTextSize, '\0');
    const int32_t answer = checkGates(
        (options.anyBoard ? kGateAnyBoard : 0) | (options.sharePorts ? kGateSharePorts : 0),
        text.data(), uint32_t(text.size()));
    // An answer outside the two known ones counts as a refusal, so an unfamiliar code never lets
    // the command go on.
    if (answer != kGatePass && answer != kGateReadOnly) {
        throw CommandError(kExitNotFound, fmt::format("refused by the Linux hardware backend: {}; "
                                                      "nothing was touched",
                                                      text.data()));
    }
    std::istringstream notes(text.data());
    for (std::string note; std::getline(notes, note);) {
        err << "knobs: " << note << '\n';
    }
    // A command that only reads is not stopped by a read-only board; it loses --allow-writes with
    // a note and goes on.
    if (writes.empty()) {
        if (options.allowWrites && answer == kGateReadOnly) {
            err << "knobs: --allow-writes ignored: this is not the board the plug-in serves\n";
            return false;
        }
        if (options.allowWrites) {
            allowWrites(1);
        }
        return options.allowWrites;
    }
    // Tested before the missing option, so that on another board the message does not suggest
    // --allow-writes, which would not help there.
    if (answer == kGateReadOnly) {
        throw CommandError(kExitNotFound, fmt::format("{} refused: this is not the board the "
                                                      "plug-in serves (--any-board reads only); "
                                                      "nothing was sent",
                                                      writes));
    }
    if (!options.allowWrites) {
        // serve's own --allow-writes takes POSTs; the backend's comes before the command.
        const bool serve = writes.rfind("knobs serve", 0) == 0;
        throw CommandError(
            kExitNotFound,
            fmt::format("{} refused: the Linux hardware backend is read-only "
                        "without --allow-writes{}; nothing was sent",
                        writes, serve ? " (knobs --allow-writes serve --allow-writes)" : ""));
    }
    allowWrites(1);
    return true;
}

}  // namespace knobs
