#include "tools/romflash/romflash_identity.h"

#include <cstdio>
#include <cstring>

#include "romflash/layout.h"
#include "tools/romflash/romflash_board_data.h"
#include "tools/romflash/romflash_restore.h"

namespace romflash_tool {

namespace {

// Identity block fields (offsets from "$BOOTEFI$").
constexpr uint32_t kIdBlockSize = 157;
constexpr uint32_t kReservedOffset = 11;
constexpr uint32_t kModelOffset = 14;
constexpr uint32_t kBrandOffset = 74;
constexpr uint32_t kProjectOffset = 106;
constexpr uint32_t kProjectLength = 5;
constexpr uint32_t kVersionTextOffset = 120;  // sample images only
constexpr uint32_t kVersionTextLength = 16;
constexpr uint32_t kBlockSize = 0x1000;

// Bytes up to the first zero (or `limit`), non-printable ones as \xNN so JSON stays UTF-8.
std::string Text(const uint8_t* p, uint32_t limit) {
    std::string text;
    for (uint32_t i = 0; i < limit && p[i] != 0; ++i) {
        if (p[i] >= 0x20 && p[i] < 0x7F) {
            text += char(p[i]);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", p[i]);
            text += escaped;
        }
    }
    return text;
}

std::optional<std::string> VersionText(const uint8_t* p) {
    uint32_t n = 0;
    while (n < kVersionTextLength && p[n] != 0) {
        if (p[n] < 0x20 || p[n] >= 0x7F) {
            return std::nullopt;
        }
        ++n;
    }
    if (n == 0) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(p), n);
}

const romflash::FlashRegion* Region(const char* name) {
    for (const romflash::FlashRegion& r : romflash::kFlashLayout) {
        if (std::strcmp(r.name, name) == 0) {
            return &r;
        }
    }
    return nullptr;
}

}  // namespace

IdentityFields ReadIdentityFields(ImageView image) {
    IdentityFields id;
    const std::optional<uint32_t> at = FindIdentityBlock(image);
    if (!at || *at + kIdBlockSize > image.size()) {
        return id;
    }
    const uint8_t* block = image.data() + *at;
    id.found = true;
    id.offset = *at;
    id.reservedByte = block[kReservedOffset];
    id.model = Text(block + kModelOffset, kBrandOffset - kModelOffset);
    id.brand = Text(block + kBrandOffset, kProjectOffset - kBrandOffset);
    id.project = Text(block + kProjectOffset, kProjectLength);
    id.versionText = VersionText(block + kVersionTextOffset);
    return id;
}

nlohmann::ordered_json IdentityJson(const IdentityFields& id, bool virtualBoard) {
    nlohmann::ordered_json j;
    j["found"] = id.found;
    if (!id.found) {
        return j;
    }
    char offset[16];
    std::snprintf(offset, sizeof offset, "0x%08X", id.offset);
    j["offset"] = offset;
    j["model"] = id.model;
    j["brand"] = id.brand;
    j["projectCode"] = id.project;
    j["byte11"] = id.reservedByte;
    j["version"] = virtualBoard && id.versionText ? nlohmann::ordered_json(*id.versionText)
                                                  : nlohmann::ordered_json(nullptr);
    return j;
}

std::string IdentityText(const IdentityFields& id, bool virtualBoard) {
    if (!id.found) {
        return "  no identity block\n";
    }
    char offset[16];
    std::snprintf(offset, sizeof offset, "0x%08X", id.offset);
    std::string text = "  model: " + id.model + "\n";
    text += "  brand: " + id.brand + "\n";
    text += "  project code: " + id.project + "\n";
    text += "  byte 11: " + std::to_string(id.reservedByte) + "\n";
    text += std::string("  identity block at ") + offset + "\n";
    if (virtualBoard && id.versionText) {
        text += "  version: " + *id.versionText +
                " (byte 120 of the identity block, where the virtual board's images keep it; "
                "the block has no version field)\n";
    } else {
        text += "  version: not known (the identity block has no version field)\n";
    }
    return text;
}

std::vector<std::string> DifferingFields(const IdentityFields& a, const IdentityFields& b) {
    if (a.found != b.found) {
        return {"identityBlock"};
    }
    std::vector<std::string> names;
    if (a.model != b.model) {
        names.push_back("model");
    }
    if (a.brand != b.brand) {
        names.push_back("brand");
    }
    if (a.project != b.project) {
        names.push_back("projectCode");
    }
    if (a.reservedByte != b.reservedByte) {
        names.push_back("byte11");
    }
    if (a.versionText != b.versionText) {
        names.push_back("versionText");
    }
    return names;
}

uint32_t DifferingBlocks(ImageView a, ImageView b) {
    uint32_t count = 0;
    for (const char* name : RestoredRegions()) {
        const romflash::FlashRegion* r = Region(name);
        for (uint32_t at = r->offset; at < r->offset + r->size; at += kBlockSize) {
            if (std::memcmp(a.data() + at, b.data() + at, kBlockSize) != 0) {
                ++count;
            }
        }
    }
    return count;
}

}  // namespace romflash_tool
