// The package power registers on the board: construction, saving and side door.
#include "sim/vboard/board_impl.h"

namespace vboard {

// Builds the package power model on the board's MSRs and clock, and passes its load and draw
// through under the board lock. AttachPowerDevices must run first, because the other methods use
// power_ unchecked.
void BoardImpl::AttachPowerDevices(const Profile& profile) {
    power_ = std::make_unique<PackagePower>(msrs_, nowUs_, profile.power.loadMilliwatts);
}

void BoardImpl::SavePowerState(Profile& p) const {
    // Entries of p.msrs under other indexes stay as they are.
    for (const auto& [index, value] : power_->Values()) {
        p.msrs[index] = value;
    }
    p.power.loadMilliwatts = power_->LoadMilliwatts();
}

uint64_t BoardImpl::PackageLoadMilliwatts() const {
    std::lock_guard lock(mutex_);
    return power_->LoadMilliwatts();
}

void BoardImpl::SetPackageLoadMilliwatts(uint64_t milliwatts) {
    std::lock_guard lock(mutex_);
    power_->SetLoadMilliwatts(milliwatts);
}

uint64_t BoardImpl::PackageDrawMilliwatts() const {
    std::lock_guard lock(mutex_);
    return power_->DrawMilliwatts();
}

}  // namespace vboard
