// info: what the flash holds (its identity block), then the named capsule's, then the update
// library's own identity and constants under their own heading.
#pragma once
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/romflash/romflash_board_data.h"
#include "tools/romflash/romflash_host.h"

namespace romflash_tool {

struct InfoReport {
    nlohmann::ordered_json details = nlohmann::ordered_json::object();
    std::string text;
};

// flashRead: FWXP_get_bios_image's result, and `flash` what it read; capsule: the named
// capsule's image, empty when none was named. virtualBoard: the images are the virtual
// board's, which keep a version text in the identity block.
InfoReport DescribeInfo(const RomflashLibrary& lib, const std::string& libraryPath,
                        bool virtualBoard, uint32_t flashRead, ImageView flash,
                        const std::string& capsulePath, ImageView capsule);

}  // namespace romflash_tool
