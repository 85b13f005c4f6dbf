#include "tools/romflash/romflash_report.h"

#include <cstdio>
#include <cstring>

#include "romflash/layout.h"
#include "romflash/romflash.h"

namespace romflash_tool {

namespace {

struct ResultRow {
    uint32_t code;
    ResultInfo info;
};

constexpr ResultRow kResults[] = {
    {FWXP_OK, {"OK", "success", true}},
    {FWXP_ERR_PROJECT, {"PROJECT_CODE", "the running firmware is for another project", false}},
    {FWXP_ERR_MODEL, {"MODEL", "the running firmware is for another board model", false}},
    {FWXP_ERR_BRAND, {"BRAND", "the running firmware is of another brand", false}},
    {FWXP_ERR_RESERVED_BYTE,
     {"ID_BLOCK_BYTE", "the running firmware's identity block is malformed", false}},
    {FWXP_ERR_VOLUME_SIGNATURE,
     {"VOLUME_SIGNATURE", "a firmware volume in the flash lacks its signature", false}},
    {FWXP_ERR_NO_ID_BLOCK,
     {"NO_ID_BLOCK", "no identity block in the flash (or no ME manifest)", false}},
    {FWXP_ERR_FLASH_ACCESS, {"FLASH_ACCESS", "the flash access cannot be opened", true}},
    {FWXP_ERR_BUFFER_SIZE, {"BUFFER_SIZE", "the buffer is shorter than 16 MB", true}},
    {FWXP_ERR_CALLER_ID, {"CALLER_ID", "the caller identifier is refused", false}},
    {FWXP_ERR_VERIFY, {"VERIFY", "a flash block did not verify after its retries", true}},
    {FWXP_ERR_NULL_POINTER, {"NULL_POINTER", "the library was handed a null pointer", false}},
    {FWXP_ERR_CAPSULE_FORMAT, {"CAPSULE_FORMAT", "the capsule header is not valid", true}},
    {FWXP_ERR_CAPSULE_LOAD,
     {"CAPSULE_LOAD", "the capsule size is wrong or it could not be loaded", true}},
    {FWXP_ERR_SECURITY,
     {"SECURITY", "secure flash unavailable or the firmware refused the capsule", true}},
    {FWXP_ERR_NOT_CHECKED,
     {"NOT_CHECKED", "the update's capsule is not the one the last successful check verified",
      true}},
    {FWXP_ERR_BSA_NOT_KEPT,
     {"BSA_NOT_KEPT", "the capsule has no BSA_ block that can take the board's", true}},
    {FWXP_ERR_SICF_NOT_MERGED,
     {"SICF_NOT_MERGED", "the board's SICF records cannot be merged into the capsule's store",
      true}},
};

}  // namespace

ResultInfo DescribeResult(uint32_t code) {
    for (const ResultRow& row : kResults) {
        if (row.code == code) {
            return row.info;
        }
    }
    return {"UNKNOWN", "a code the tool does not know", false};
}

std::string RegionOf(uint32_t offset) {
    for (const romflash::FlashRegion& r : romflash::kFlashLayout) {
        if (offset >= r.offset && offset - r.offset < r.size) {
            return r.name;
        }
    }
    return "outside the layout";
}

bool VerifyFailureOffset(const std::string& message, uint32_t* offset) {
    unsigned value = 0;
    if (std::sscanf(message.c_str(), "BIOS update failed: flash verify error at 0x%08X.", &value) !=
        1) {
        return false;
    }
    *offset = value;
    return true;
}

std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

}  // namespace romflash_tool
