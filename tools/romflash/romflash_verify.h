// verify: the flash against what an update of a capsule with the given flags writes (or a
// restore of a 16 MB image): the image's bytes with the board data the update keeps from the
// flash, in the regions those flags write. The variable stores, which the firmware rewrites
// after every start, are compared apart and never fail the verify.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/romflash/romflash_board_data.h"

namespace romflash_tool {

struct VerifyResult {
    bool restore = false;              // a 16 MB image: compared as `restore` writes it
    uint32_t flags = 0;                // the flags of the update compared against
    std::vector<std::string> regions;  // written whole, in flash order, stores aside
    bool sicfStore = false;            // the merged SICF store (inside FV_BACKUP) written
    size_t boardRecords = 0;           // the flash's records the merge keeps
    bool sicfTooLarge = false;         // the update refuses: the records exceed the store
    bool bsaKept = false;              // the flash's BSA_ data kept in the image's block
    std::optional<uint32_t> firstDifference;
    std::vector<std::string> variableStores;  // NVRAM_BACKUP, NVRAM when the flags write them
    std::optional<uint32_t> variableStoreDifference;
    bool matches() const { return !firstDifference && !sicfTooLarge; }
};

// flash: the whole flash as FWXP_get_bios_image read it; image: the capsule's image
// (restore = false) or a backup (restore = true, the flags a restore passes on).
VerifyResult VerifyAgainstUpdate(ImageView flash, ImageView image, bool restore, uint32_t flags);

nlohmann::ordered_json VerifyJson(const VerifyResult& r);
// file: the capsule or image as the user named it.
std::string VerifyText(const VerifyResult& r, const std::string& file);

}  // namespace romflash_tool
