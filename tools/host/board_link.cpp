#include "tools/host/board_link.h"

#include <cstdio>

#include "tools/host/shared_library.h"

namespace tools {

namespace {

constexpr uint32_t kErrorSize = 512;

template <typename Fn>
Fn Lookup(void* library, const char* name) {
    return reinterpret_cast<Fn>(LibrarySymbol(library, name));
}

void PLATFORM_CDECL ForwardStep(void* context, const VboardStep* step) {
    (*static_cast<std::function<void(const VboardStep&)>*>(context))(*step);
}

void PLATFORM_CDECL AddBoard(void* context, const char* name, const char* description) {
    static_cast<std::vector<NamedBoard>*>(context)->push_back({name, description});
}

void PLATFORM_CDECL AddRequest(void* context, const VboardMailboxRecord* r) {
    char guid[40];
    std::snprintf(guid, sizeof guid, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  unsigned(r->guidData1), unsigned(r->guidData2), unsigned(r->guidData3),
                  r->guidData4[0], r->guidData4[1], r->guidData4[2], r->guidData4[3],
                  r->guidData4[4], r->guidData4[5], r->guidData4[6], r->guidData4[7]);
    static_cast<std::vector<MailboxRequest>*>(context)->push_back(
        {r->command, r->name, guid, r->offset, r->size, r->data, r->known != 0});
}

template <typename Call>
void Checked(Call call) {
    char error[kErrorSize] = {};
    if (call(error) == 0) {
        throw BoardLinkError(error);
    }
}

}  // namespace

std::string BoardLink::LibraryName() {
    return std::string("KVIO") + kLibrarySuffix;
}

BoardLink BoardLink::Bind(void* library) {
    if (library == nullptr) {
        return Absent();
    }
    const auto marker = Lookup<VboardTestEquipmentFn>(library, vboard::tool_names::kMarker);
    if (marker == nullptr || marker() != kVboardToolInterfaceVersion) {
        BoardLink driver;
        driver.driverFound_ = true;
        return driver;
    }
    namespace names = vboard::tool_names;
    BoardLink link;
    link.start_ = Lookup<VboardStartFn>(library, names::kStart);
    link.startNamed_ = Lookup<VboardStartNamedFn>(library, names::kStartNamed);
    link.save_ = Lookup<VboardSaveFn>(library, names::kSave);
    link.clearFlashCounts_ = Lookup<VboardClearFlashCountsFn>(library, names::kClearFlashCounts);
    link.flashCounts_ = Lookup<VboardFlashCountsFn>(library, names::kFlashCounts);
    link.listenSteps_ = Lookup<VboardListenStepsFn>(library, names::kListenSteps);
    link.boards_ = Lookup<VboardBoardsFn>(library, names::kBoards);
    link.traceEcho_ = Lookup<VboardTraceEchoFn>(library, names::kTraceEcho);
    link.mailboxLog_ = Lookup<VboardMailboxLogFn>(library, names::kMailboxLog);
    link.nowUs_ = Lookup<VboardNowUsFn>(library, names::kNowUs);
    link.advanceUs_ = Lookup<VboardAdvanceUsFn>(library, names::kAdvanceUs);
    link.railOutputs_ = Lookup<VboardRailOutputsFn>(library, names::kRailOutputs);
    if (!link.start_ || !link.startNamed_ || !link.save_ || !link.clearFlashCounts_ ||
        !link.flashCounts_ || !link.listenSteps_ || !link.boards_ || !link.traceEcho_ ||
        !link.mailboxLog_ || !link.nowUs_ || !link.advanceUs_ || !link.railOutputs_) {
        throw BoardLinkError(LibraryName() +
                             " carries the virtual board's marker but not its whole interface");
    }
    return link;
}

void BoardLink::Start(const std::string& profilePath) const {
    Checked([&](char* error) { return start_(profilePath.c_str(), error, kErrorSize); });
}

void BoardLink::StartNamed(const std::string& name) const {
    Checked([&](char* error) { return startNamed_(name.c_str(), error, kErrorSize); });
}

void BoardLink::StartBoard(const std::string& board) const {
    if (NamesBoard(board)) {
        StartNamed(board.substr(1));
    } else {
        Start(board);
    }
}

void BoardLink::Save(const std::string& path, uint32_t indent) const {
    Checked([&](char* error) { return save_(path.c_str(), indent, error, kErrorSize); });
}

std::vector<NamedBoard> BoardLink::Boards() const {
    std::vector<NamedBoard> boards;
    boards_(&AddBoard, &boards);
    return boards;
}

void BoardLink::TraceEcho(bool echo) const {
    traceEcho_(echo ? 1 : 0);
}

std::vector<MailboxRequest> BoardLink::MailboxLog() const {
    std::vector<MailboxRequest> requests;
    mailboxLog_(&AddRequest, &requests);
    return requests;
}

uint64_t BoardLink::NowUs() const {
    return nowUs_();
}

void BoardLink::AdvanceUs(uint64_t us) const {
    advanceUs_(us);
}

std::vector<RailOutput> BoardLink::RailOutputs() const {
    std::vector<VboardRailOutput> rails(railOutputs_(nullptr, 0));
    railOutputs_(rails.data(), uint32_t(rails.size()));
    std::vector<RailOutput> outputs;
    for (const VboardRailOutput& rail : rails) {
        const uint32_t count = rail.count < kVboardRailStates ? rail.count : kVboardRailStates;
        outputs.push_back(
            {rail.name, std::vector<int32_t>(rail.millivolts, rail.millivolts + count)});
    }
    return outputs;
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

std::string NeedsBoard(const std::string& what, const std::string& where) {
    return what + " needs the virtual board, and " + where + ": nothing was touched";
}

}  // namespace tools
