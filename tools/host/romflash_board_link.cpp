#include "tools/host/romflash_board_link.h"

#include "tools/host/shared_library.h"
#include "tools/romflash/romflash_report.h"

namespace romflash_tool {

namespace {

constexpr uint32_t kErrorSize = 512;

template <typename Fn>
Fn Lookup(void* library, const char* name) {
    return reinterpret_cast<Fn>(tools::LibrarySymbol(library, name));
}

void PLATFORM_CDECL ForwardStep(void* context, const VboardStep* step) {
    (*static_cast<std::function<void(const VboardStep&)>*>(context))(*step);
}

}  // namespace

std::string BoardLink::LibraryName() {
    return std::string("KVIO") + tools::kLibrarySuffix;
}

BoardLink BoardLink::Bind() {
    std::string reason;
    void* library = tools::OpenLibrary(tools::ProgramDirectory() + LibraryName(), &reason);
    if (library == nullptr) {
        return Absent();  // the update library's own load reports a missing driver library
    }
    const auto marker = Lookup<VboardTestEquipmentFn>(library, vboard::tool_names::kMarker);
    if (marker == nullptr || marker() != kVboardToolInterfaceVersion) {
        BoardLink driver;
        driver.driverFound_ = true;
        return driver;
    }
    BoardLink link;
    link.start_ = Lookup<VboardStartFn>(library, vboard::tool_names::kStart);
    link.save_ = Lookup<VboardSaveFn>(library, vboard::tool_names::kSave);
    link.clearFlashCounts_ =
        Lookup<VboardClearFlashCountsFn>(library, vboard::tool_names::kClearFlashCounts);
    link.flashCounts_ = Lookup<VboardFlashCountsFn>(library, vboard::tool_names::kFlashCounts);
    link.listenSteps_ = Lookup<VboardListenStepsFn>(library, vboard::tool_names::kListenSteps);
    if (!link.start_ || !link.save_ || !link.clearFlashCounts_ || !link.flashCounts_ ||
        !link.listenSteps_) {
        throw ToolError(kExitNotFound, LibraryName() +
                                           " carries the virtual board's marker but not its "
                                           "whole interface");
    }
    return link;
}

void BoardLink::Start(const std::string& profilePath) const {
    char error[kErrorSize] = {};
    if (start_(profilePath.c_str(), error, kErrorSize) == 0) {
        throw ToolError(kExitNotFound, error);
    }
}

void BoardLink::Save(const std::string& path) const {
    char error[kErrorSize] = {};
    if (save_(path.c_str(), error, kErrorSize) == 0) {
        throw ToolError(kExitNotFound, error);
    }
}

void BoardLink::ClearFlashCounts() const {
    if (Present()) {
        clearFlashCounts_();
    }
}

std::optional<VboardFlashCounts> BoardLink::FlashCounts() const {
    if (!Present()) {
        return std::nullopt;
    }
    VboardFlashCounts counts{};
    flashCounts_(&counts);
    return counts;
}

void BoardLink::ListenSteps(std::function<void(const VboardStep&)> listener) {
    if (!Present()) {
        return;
    }
    listener_ = std::make_unique<std::function<void(const VboardStep&)>>(std::move(listener));
    listenSteps_(&ForwardStep, listener_.get());
}

void RefuseBoardOptions(const BoardLink& link, const std::string& boardFile,
                        const std::string& saveBoardFile) {
    if (link.Present()) {
        return;
    }
    const char* option = !boardFile.empty()       ? "--board"
                         : !saveBoardFile.empty() ? "--save-board"
                                                  : nullptr;
    if (option == nullptr) {
        return;
    }
    const std::string where = link.DriverFound()
                                  ? "the " + BoardLink::LibraryName() +
                                        " beside this program is a driver library without one"
                                  : "no " + BoardLink::LibraryName() + " is beside this program";
    throw ToolError(kExitUsage, std::string(option) + " needs the virtual board, and " + where +
                                    ": nothing was touched (on a real board, run the command "
                                    "without " +
                                    option + ")");
}

}  // namespace romflash_tool
