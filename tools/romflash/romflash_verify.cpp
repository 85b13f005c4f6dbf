#include "tools/romflash/romflash_verify.h"

#include <cstdio>
#include <cstring>

#include "romflash/layout.h"
#include "romflash/romflash.h"
#include "romflash/update_result.h"
#include "tools/romflash/romflash_report.h"
#include "tools/romflash/romflash_restore.h"

namespace romflash_tool {

namespace {

using Json = nlohmann::ordered_json;

bool VariableStore(const char* name) {
    return std::strcmp(name, "NVRAM") == 0 || std::strcmp(name, "NVRAM_BACKUP") == 0;
}

std::optional<uint32_t> FirstDifference(ImageView a, const Bytes& b, uint32_t offset,
                                        uint32_t size) {
    if (std::memcmp(a.data() + offset, b.data() + offset, size) == 0) {
        return std::nullopt;
    }
    uint32_t at = offset;
    while (a[at] == b[at]) {
        ++at;
    }
    return at;
}

// The earlier of two differences.
void Earliest(std::optional<uint32_t>& first, std::optional<uint32_t> found) {
    if (found && (!first || *found < *first)) {
        first = found;
    }
}

std::string List(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) {
        text += (text.empty() ? "" : ", ") + n;
    }
    return text.empty() ? "none" : text;
}

Json Difference(std::optional<uint32_t> at) {
    return at ? Json{{"offset", Hex(*at)}, {"region", RegionOf(*at)}} : Json(nullptr);
}

}  // namespace

VerifyResult VerifyAgainstUpdate(ImageView flash, ImageView image, bool restore, uint32_t flags) {
    VerifyResult r;
    r.restore = restore;
    r.flags = restore ? kRestoreFlags | (flags & kRestorePassedFlags) : flags;
    // What the update writes: the image with the board data it keeps from the flash, merged by
    // the routines its write phase runs.
    Bytes expected(image.begin(), image.end());
    const romflash::FlashRegion* usMain = nullptr;
    for (const romflash::FlashRegion& region : romflash::kFlashLayout) {
        if (std::strcmp(region.name, "FV_US_MAIN") == 0) {
            usMain = &region;
        }
    }
    if ((r.flags & FWXP_FLAG_NO_BSA) == 0 && romflash::region_written(usMain->name, r.flags)) {
        r.bsaKept = romflash::keep_bsa_data(flash.data() + usMain->offset,
                                            expected.data() + usMain->offset, usMain->size);
    }
    uint32_t sicfOffset = 0;
    uint32_t sicfSize = 0;
    uint8_t* store = expected.data() + romflash::kSicfStoreOffset;
    if ((r.flags & FWXP_FLAG_FV_BACKUP) == 0 &&
        romflash::find_sicf_record(store, &sicfOffset, &sicfSize)) {
        Bytes work(romflash::kSicfStoreSize);
        if (romflash::merge_sicf_records(flash.data() + romflash::kSicfStoreOffset, store,
                                         sicfOffset, sicfSize, work.data())) {
            std::memcpy(store, work.data(), work.size());
            r.sicfStore = true;
            r.boardRecords = ReadBoardData(flash).records.size();
        } else {
            r.sicfTooLarge = true;
        }
    }

    for (const romflash::FlashRegion& region : romflash::kFlashLayout) {
        if (!romflash::region_written(region.name, r.flags)) {
            continue;
        }
        const std::optional<uint32_t> at =
            FirstDifference(flash, expected, region.offset, region.size);
        if (VariableStore(region.name)) {
            r.variableStores.push_back(region.name);
            Earliest(r.variableStoreDifference, at);
        } else {
            r.regions.push_back(region.name);
            Earliest(r.firstDifference, at);
        }
    }
    if (r.sicfStore) {
        Earliest(r.firstDifference, FirstDifference(flash, expected, romflash::kSicfStoreOffset,
                                                    romflash::kSicfStoreSize));
    }
    return r;
}

Json VerifyJson(const VerifyResult& r) {
    Json j;
    j["matches"] = r.matches();
    if (r.firstDifference) {
        j["firstDifference"] = Difference(r.firstDifference);
    }
    j["against"] = r.restore ? "restore" : "update";
    j["flags"] = Hex(r.flags);
    j["regions"] = r.regions;
    j["boardDataKept"] = {
        {"sicfStore", r.sicfStore}, {"boardRecords", r.boardRecords}, {"bsaBlock", r.bsaKept}};
    if (r.sicfTooLarge) {
        j["refused"] = "SICF_NOT_MERGED";
    }
    j["variableStores"] = {{"regions", r.variableStores},
                           {"matches", !r.variableStoreDifference},
                           {"firstDifference", Difference(r.variableStoreDifference)}};
    return j;
}

std::string VerifyText(const VerifyResult& r, const std::string& file) {
    std::string text =
        "compared with what `romflash-tool" +
        (r.restore ? std::string(" restore ") : " --flags " + Hex(r.flags) + " update ") + file +
        "` writes:\n";
    std::vector<std::string> written = r.regions;
    if (r.sicfStore) {
        written.push_back("the SICF store (16 KB at " + Hex(romflash::kSicfStoreOffset) +
                          " in FV_BACKUP)");
    }
    text += "  regions: " + List(written) + "\n";
    const std::string writer = r.restore ? "the restore" : "the update";
    std::string kept;
    if (r.sicfStore) {
        kept = "the SICF store's header and its " + std::to_string(r.boardRecords) +
               " board records (the capsule's \"SICF\" record merged in)";
    }
    if (r.bsaKept) {
        kept += (kept.empty() ? "" : "; ") + std::string("the BSA_ block's data");
    }
    text += "  board data kept from the flash: " + (kept.empty() ? "none" : kept) + "\n";
    if (r.sicfTooLarge) {
        text += "an update of " + file +
                " with these flags is refused: its SICF record and the flash's records exceed "
                "the 16 KB store\n";
    }
    if (r.firstDifference) {
        text += "the flash differs from what " + writer + " writes at " + Hex(*r.firstDifference) +
                " in region " + RegionOf(*r.firstDifference) + "\n";
    } else if (!r.sicfTooLarge) {
        text += "the flash holds what " + writer + " writes\n";
    }
    if (!r.variableStores.empty()) {
        const std::string stores = List(r.variableStores);
        if (r.variableStoreDifference) {
            text += stores + " differ at " + Hex(*r.variableStoreDifference) + " in region " +
                    RegionOf(*r.variableStoreDifference) +
                    " (the firmware rewrites them after every start: not a verify failure)\n";
        } else {
            text += stores +
                    " hold the written bytes (the firmware rewrites them after every "
                    "start; a difference there is not a verify failure)\n";
        }
    }
    return text;
}

}  // namespace romflash_tool
