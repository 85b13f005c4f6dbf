// The identity block's fields as the update library checks them, read from a flash image
// (the flash, a capsule's image, a backup), and how two images differ where an update writes.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/romflash/romflash_board_data.h"

namespace romflash_tool {

struct IdentityFields {
    bool found = false;
    uint32_t offset = 0;        // of "$BOOTEFI$" in the image
    uint32_t reservedByte = 0;  // byte 11, 0 on a board the library accepts
    std::string model;          // zero-terminated text at 14
    std::string brand;          // zero-terminated text at 74
    std::string project;        // 5 bytes at 106
    // The virtual board's sample images (fwimage --version) keep a version text at byte 120;
    // the library does not read it, and other images need not have it.
    std::optional<std::string> versionText;
};

IdentityFields ReadIdentityFields(ImageView image);
// The fields as info shows them. The block has no version field: the version text of byte 120
// is shown only where the images are the virtual board's (`virtualBoard`), else "not known".
nlohmann::ordered_json IdentityJson(const IdentityFields& id, bool virtualBoard);
std::string IdentityText(const IdentityFields& id, bool virtualBoard);
// Names of the fields that differ ("model", "brand", "projectCode", "byte11", "versionText",
// "identityBlock" when only one image has a block).
std::vector<std::string> DifferingFields(const IdentityFields& a, const IdentityFields& b);

// 4 KB blocks of the regions an update writes whose bytes differ between the two images.
uint32_t DifferingBlocks(ImageView a, ImageView b);

}  // namespace romflash_tool
