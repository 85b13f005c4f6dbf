// faults.raiseSignal: the board interrupts the process that drives it at a chosen point of an
// update (a region's first erase, or the start of a capsule load), so a tool's handling of
// Ctrl-C, SIGTERM and SIGHUP can be tested without timing races. Not on Windows, whose console
// interrupts are not signals.
#include <csignal>

#include "sim/vboard/board.h"
#include "sim/vboard/flash_facts.h"
#include "sim/vboard/flash_firmware.h"

namespace vboard {

namespace {

using Json = nlohmann::ordered_json;

#if !defined(_WIN32)
struct NamedSignal {
    const char* name;
    int number;
};

constexpr NamedSignal kSignals[] = {
    {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGSTOP", SIGSTOP}};

bool KnownPoint(const std::string& at) {
    if (at == kSignalAtCapsuleLoad) {
        return true;
    }
    for (const flashhw::FlashArea& area : flashhw::kFlashAreas) {
        if (at == area.name) {
            return true;
        }
    }
    return false;
}
#endif

}  // namespace

void RaiseSignalIfDue(FlashFaults& faults, const std::string& at) {
#if !defined(_WIN32)
    if (faults.raiseSignal && faults.raiseSignal->at == at) {
        const int signal = faults.raiseSignal->signal;
        faults.raiseSignal.reset();
        std::raise(signal);
    }
#else
    (void)faults;
    (void)at;
#endif
}

std::optional<SignalFault> SignalFaultFromJson(const Json& json, const std::string& path) {
    if (json.is_null()) {
        return std::nullopt;
    }
#if defined(_WIN32)
    throw ProfileError(path + ": the board raises no signals on Windows");
#else
    if (!json.is_object() || json.size() != 2 || !json.contains("signal") || !json.contains("at") ||
        !json["signal"].is_string() || !json["at"].is_string()) {
        throw ProfileError(path + ": expected {\"signal\": NAME, \"at\": REGION or \"" +
                           kSignalAtCapsuleLoad + "\"}");
    }
    SignalFault fault;
    for (const NamedSignal& s : kSignals) {
        if (json["signal"].get<std::string>() == s.name) {
            fault.signal = s.number;
        }
    }
    if (fault.signal == 0) {
        throw ProfileError(path + ".signal: one of SIGINT, SIGTERM, SIGHUP, SIGSTOP");
    }
    fault.at = json["at"].get<std::string>();
    if (!KnownPoint(fault.at)) {
        throw ProfileError(path + ".at: \"" + fault.at + "\" is neither a region nor \"" +
                           kSignalAtCapsuleLoad + "\"");
    }
    return fault;
#endif
}

Json SignalFaultToJson(const std::optional<SignalFault>& fault) {
#if !defined(_WIN32)
    if (fault) {
        for (const NamedSignal& s : kSignals) {
            if (s.number == fault->signal) {
                return Json{{"signal", s.name}, {"at", fault->at}};
            }
        }
    }
#else
    (void)fault;
#endif
    return nullptr;
}

}  // namespace vboard
