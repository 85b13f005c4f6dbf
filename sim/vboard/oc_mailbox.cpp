// Overclocking mailbox: a command runs from the write that sets run/busy until the board clock
// reaches its completion time; only then does the processor act on it and clear run/busy.
#include "sim/vboard/oc_mailbox.h"

#include <tuple>

#include "sim/vboard/processor_msrs.h"

namespace vboard {

namespace {
// Flipped in a faulty mailbox's alternate reads: a byte of the high half and the whole data.
constexpr uint64_t kUnstableFlip = 0x00FF0000FFFFFFFFull;
}  // namespace

bool IsWritingRequest(uint8_t command, uint32_t data) {
    switch (command) {
        case kOcSetVfItem:
        case kOcSetFivrConfig:
            return true;
        case kOcAvxRatioOffset:
            return data != 0;
        default:
            return false;
    }
}

OcMailbox::OcMailbox(const OcMailboxSettings& settings, const uint64_t& now, const MsrFile& msrs)
    : settings_(settings), now_(now), msrs_(msrs) {
    if (settings_.stuckBusy) {
        heldUntilUs_ = UINT64_MAX;
    }
}

MsrFile::Handler OcMailbox::Handler() {
    return {[this] { return Read(); }, [this](uint64_t value) { Write(value); }};
}

OcMailboxSettings OcMailbox::Settings() const {
    OcMailboxSettings s = settings_;
    s.stuckBusy = heldUntilUs_ == UINT64_MAX;
    return s;
}

void OcMailbox::Hold(uint64_t holdUs) {
    heldUntilUs_ = holdUs == UINT64_MAX ? UINT64_MAX : now_ + holdUs;
}

void OcMailbox::Fail(uint8_t command, uint8_t completion) {
    if (completion == kOcSuccess) {
        failures_.erase(command);
    } else {
        failures_[command] = completion;
    }
}

bool OcMailbox::Busy() {
    if (running_ && now_ >= doneAtUs_) {
        Complete();
    }
    return running_ || now_ < heldUntilUs_;
}

uint64_t OcMailbox::Read() {
    if (Busy()) {
        // While a command runs the register reads back as written, run/busy still set.
        return register_ | kOcRunBusy;
    }
    // A fault no real part shows: consecutive reads of a finished command disagree.
    if (unstable_ && (reads_++ & 1) != 0) {
        return register_ ^ kUnstableFlip;
    }
    return register_;
}

void OcMailbox::Write(uint64_t value) {
    if (Busy()) {
        return;  // the processor drops a write made while a command runs
    }
    register_ = value & ~kOcRunBusy;
    if ((value & kOcRunBusy) == 0) {
        return;  // fields latch; nothing runs without run/busy
    }
    running_ = true;
    const uint8_t command = uint8_t(value >> kOcCommandShift);
    const OcFailure* failure = FailureOf(command, uint32_t(value));
    doneAtUs_ = failure != nullptr && failure->timeout ? UINT64_MAX : now_ + settings_.completionUs;
    log_.push_back(OcMailboxCommand{command, uint8_t(value >> kOcParam1Shift),
                                    uint8_t(value >> kOcParam2Shift), uint32_t(value), 0, 0, now_});
}

const OcFailure* OcMailbox::FailureOf(uint8_t command, uint32_t data) const {
    const OcRequestHalf half =
        IsWritingRequest(command, data) ? OcRequestHalf::Write : OcRequestHalf::Read;
    for (const OcFailure& f : settings_.failures) {
        if (f.command == command && (f.half == OcRequestHalf::Both || f.half == half)) {
            return &f;
        }
    }
    return nullptr;
}

void OcMailbox::Complete() {
    running_ = false;
    OcMailboxCommand& entry = log_.back();
    // A failing command has no effect: the processor answers the code instead of running it.
    uint8_t completion = kOcSuccess;
    uint32_t result = 0;
    if (auto f = failures_.find(entry.command); f != failures_.end()) {
        completion = f->second;
    } else if (const OcFailure* failure = FailureOf(entry.command, entry.data)) {
        completion = failure->completion;
    } else {
        std::tie(completion, result) = Execute(entry.command, entry.param1, entry.data);
    }
    entry.completion = completion;
    entry.result = result;
    // The completion code replaces the command; the parameters read back as written.
    register_ = (register_ & ~(kOcDataMask | kOcFieldMask << kOcCommandShift)) |
                uint64_t(completion) << kOcCommandShift | result;
}

std::pair<uint8_t, uint32_t> OcMailbox::Execute(uint8_t command, uint8_t domain, uint32_t data) {
    const auto record = settings_.domains.find(domain);
    const bool known = record != settings_.domains.end();
    switch (command) {
        case kOcGetCaps:
            return known ? std::pair{kOcSuccess, record->second.caps}
                         : std::pair{kOcInvalidDomain, 0u};
        case kOcGetVfItem:
            // Param2 (a point on the domain's V/F curve) is not modelled: one record a domain.
            return known ? std::pair{kOcSuccess, record->second.vf}
                         : std::pair{kOcInvalidDomain, 0u};
        case kOcSetVfItem:
            return SetVfItem(domain, data);
        case kOcGetFivrConfig:
            return {kOcSuccess, settings_.fivr};
        case kOcSetFivrConfig:
            settings_.fivr = data & kOcFivrImplemented;
            return {kOcSuccess, 0};
        case kOcAvxRatioOffset:
            if (data != 0) {
                settings_.avxOffset = data & kOcAvxImplemented;
            }
            return {kOcSuccess, settings_.avxOffset | kOcAvxPresent};
        default:
            return {kOcUnknownCommand, 0};
    }
}

std::pair<uint8_t, uint32_t> OcMailbox::SetVfItem(uint8_t domain, uint32_t data) {
    const auto record = settings_.domains.find(domain);
    if (record == settings_.domains.end()) {
        return {kOcInvalidDomain, 0};
    }
    if ((msrs_.Read(kMsrFlexRatio) & kFlexOcLock) != 0) {
        return {kOcLocked, 0};
    }
    OcDomain& d = record->second;
    const uint32_t ratio = data & kOcVfRatioMask;
    const uint32_t target = (data >> kOcVfTargetShift) & kOcVfTargetMask;
    const uint32_t offset = (data >> kOcVfOffsetShift) & kOcVfOffsetMask;
    if (ratio > (d.caps & kOcCapsRatioLimitMask)) {
        return {kOcMaxRatioExceeded, 0};
    }
    if (ratio != (d.vf & kOcVfRatioMask) && (d.caps & kOcCapsRatioAdjustable) == 0) {
        return {kOcNotSupported, 0};
    }
    if ((data & kOcVfTargetMode) != 0 && (d.caps & kOcCapsOverrideAllowed) == 0) {
        return {kOcNotSupported, 0};
    }
    if (offset != 0 && (d.caps & kOcCapsOffsetAllowed) == 0) {
        return {kOcNotSupported, 0};
    }
    if (target > settings_.maxVoltageUnits) {
        return {kOcMaxVoltageExceeded, 0};
    }
    d.vf = data;
    return {kOcSuccess, 0};
}

}  // namespace vboard
