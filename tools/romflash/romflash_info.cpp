#include "tools/romflash/romflash_info.h"

#include <cstdio>
#include <filesystem>

#include "romflash/romflash.h"
#include "tools/romflash/romflash_identity.h"
#include "tools/romflash/romflash_report.h"

namespace romflash_tool {

namespace {

using Json = nlohmann::ordered_json;

Json LibraryIdentity(const RomflashLibrary& lib) {
    Json id;
    for (const char* name : {"FWXP_mb", "FWXP_customer", "FWXP_major_version", "FWXP_minor_version",
                             "FWXP_date", "FWXP_Model_String"}) {
        id[name] = lib.Text(name);
    }
    for (const char* name :
         {"FWXP_flash_size", "FWXP_systemflag", "FWXP_pmbase", "FWXP_A_S5_Pkg", "FWXP_logo",
          "FWXP_boot_block_version", "FWXP_hardware_compatible_version"}) {
        id[name] = lib.Word(name);
    }
    id["FWXP_product"] = lib.Byte("FWXP_product");
    id["interfaceVersion"] = lib.swVersion();
    return id;
}

}  // namespace

InfoReport DescribeInfo(const RomflashLibrary& lib, const std::string& libraryPath,
                        bool virtualBoard, uint32_t flashRead, ImageView flash,
                        const std::string& capsulePath, ImageView capsule) {
    InfoReport r;
    if (flashRead == FWXP_OK) {
        const IdentityFields id = ReadIdentityFields(flash);
        r.details["flashIdentity"] = IdentityJson(id, virtualBoard);
        r.text += "the flash:\n" + IdentityText(id, virtualBoard);
    } else {
        r.details["flashIdentity"] = {{"found", false}, {"readCode", Hex(flashRead)}};
        r.text += "the flash: cannot be read (" + Hex(flashRead) + ")\n";
    }
    if (!capsule.empty()) {
        const IdentityFields id = ReadIdentityFields(capsule);
        r.details["capsuleIdentity"] = IdentityJson(id, virtualBoard);
        r.text += "the capsule " + capsulePath + ":\n" + IdentityText(id, virtualBoard);
    }
    const Json id = LibraryIdentity(lib);
    r.details["libraryIdentity"] = id;
    r.text += "the update library " + std::filesystem::path(libraryPath).filename().string() +
              " (its built-in identity, not read from the flash):\n";
    for (const auto& [k, v] : id.items()) {
        r.text += "  " + k + ": " + (v.is_string() ? v.get<std::string>() : v.dump()) + "\n";
    }
    return r;
}

}  // namespace romflash_tool
