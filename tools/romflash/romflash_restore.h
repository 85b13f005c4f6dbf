// Writing a backup back: the backup's image wrapped into a capsule, checked and written with
// the flags that make the update write the board's own data too (FV_BACKUP whole, the
// backup's BSA_ block), then read back with the library and compared region by region.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "romflash/romflash.h"
#include "tools/romflash/romflash_board_data.h"
#include "tools/romflash/romflash_host.h"

namespace romflash_tool {

// FV_BACKUP whole instead of the SICF merge; the image's BSA_ block instead of the flash's.
constexpr uint32_t kRestoreFlags = FWXP_FLAG_FV_BACKUP | FWXP_FLAG_NO_BSA;
// The only bits of --flags a restore passes on.
constexpr uint32_t kRestorePassedFlags = FWXP_FLAG_SKIP_IDENTITY | FWXP_FLAG_RUNTIME;

struct RestoreOutcome {
    uint32_t checkCode = 0;
    uint32_t updateCode = 0;
    bool updateCalled = false;
    uint32_t readCode = 0;  // FWXP_get_bios_image of the verification
    bool verified = false;  // every restored region holds the backup's bytes
    std::optional<uint32_t> firstDifference;
    std::string message;  // FWXP_message after the last write call
    Bytes flash;          // what the read-back gave (empty when it failed)
    uint32_t code() const { return checkCode != FWXP_OK ? checkCode : updateCode; }
};

// The regions a restore writes, in flash order.
const std::vector<const char*>& RestoredRegions();
Bytes WrapCapsule(const Bytes& image);
// First offset inside the restored regions where the two images differ.
std::optional<uint32_t> FirstRestoredDifference(ImageView flash, ImageView backup);
// Reads the whole flash with FWXP_get_bios_image (the ME region stays 0xFF).
uint32_t ReadFlash(const RomflashLibrary& lib, Bytes* image);

RestoreOutcome WriteBackup(const RomflashLibrary& lib, const Bytes& backup, uintptr_t callback,
                           uint32_t flags);

}  // namespace romflash_tool
