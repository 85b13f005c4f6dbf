// Platform pre-checks: the ME version against the BitLocker threshold, a fixed yes, and one
// byte of the "FwWrapperSetup" variable.
#include <cstring>

#include "romflash/internal.h"
#include "romflash/romflash.h"

namespace romflash {
namespace {

constexpr uint32_t kPreCheckMeVersion = 1;
constexpr uint32_t kPreCheckAlwaysYes = 2;
constexpr uint32_t kPreCheckSetupByte = 3;

constexpr uint16_t kMeThresholdMajor = 16;
constexpr uint32_t kMeThresholdPacked = 0x012309FD;  // minor 1, hotfix 35, build 2557

constexpr uint16_t kFwWrapperSetupName[] = {'F', 'w', 'W', 'r', 'a', 'p', 'p', 'e',
                                            'r', 'S', 'e', 't', 'u', 'p', 0};
// {C61C31A3-CB5D-46DD-9FE5-8A82BBC72483}
constexpr Guid kFwWrapperSetupGuid = {
    0xC61C31A3, 0xCB5D, 0x46DD, {0x9F, 0xE5, 0x8A, 0x82, 0xBB, 0xC7, 0x24, 0x83}};
constexpr uint32_t kSetupByteIndex = 3;
constexpr uint32_t kSetupByteMaskedBit = 1u << 1;

// The copy through memcpy lets the manifest fields sit at odd addresses, where a direct 16-bit
// load would be undefined.
uint16_t read16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Searches the start of the flash for the manifest marker and compares the version behind it with
// the threshold. A failed open or a missing marker returns an error code and leaves *result at the
// 0 the caller stored. Once the access is open, both ways out run flash_end and then
// close_flash_access.
uint32_t me_version_check(uint32_t* result) {
    const uint32_t opened = open_flash_access();
    if (opened != FWXP_OK) {
        return opened;
    }
    flash_begin();
    flash_read(0, kMeSearchLength);
    const uint8_t* data = flash_data();
    int64_t found = -1;
    // The version follows the marker, so a marker without room for it does not count.
    for (uint32_t at = 0; at + kMeVersionEnd <= kMeSearchLength; ++at) {
        if (std::memcmp(data + at, kMeManifestMarker, sizeof kMeManifestMarker) == 0) {
            found = at;
            break;
        }
    }
    if (found < 0) {
        flash_end();
        close_flash_access();
        return FWXP_ERR_NO_ID_BLOCK;
    }
    const uint8_t* manifest = data + found;
    // The fields are copied into locals before the access is closed, so nothing below reads
    // through the buffer pointer afterwards.
    const uint16_t major = read16(manifest + kMeMajorOffset);
    const uint32_t minor = read16(manifest + kMeMinorOffset);
    const uint32_t hotfix = read16(manifest + kMeHotfixOffset);
    const uint32_t build = read16(manifest + kMeBuildOffset);
    set_message("Get current ME version successfully.");
    flash_end();
    close_flash_access();
    // Minor, hotfix and build are packed from high to low so that one integer compare orders them,
    // which holds while minor and hotfix stay below 256. Version 16.1.35.2556 packs to 0x012309FC
    // and gets the warning; build 2557 equals the threshold and does not.
    const uint32_t packed = (minor << 24) + (hotfix << 16) + build;
    if (major == kMeThresholdMajor && packed < kMeThresholdPacked) {
        set_message(
            "Please back up your Bitlocker recovery key and suspend Bitlocker encryption in the "
            "operating system before updating your BIOS or ME firmware.");
        *result = 1;
    }
    return FWXP_OK;
}

// A variable the firmware does not hold reads as 0; a service that cannot be opened or does
// not answer is a failure of its own, as the flash access's is for the ME version.
uint32_t setup_byte_check(uint32_t* result) {
    uint8_t buffer[4] = {};
    uintptr_t size = sizeof buffer;
    uint32_t attributes = 0;
    uint32_t status = FWXP_OK;
    if (!open_variable_service()) {
        status = FWXP_ERR_FLASH_ACCESS;
    } else if (get_firmware_variable_smi(kFwWrapperSetupName, &kFwWrapperSetupGuid, &attributes,
                                         &size, buffer) == kVariableNotHandled) {
        status = FWXP_ERR_FLASH_ACCESS;
    }
    *result = buffer[kSetupByteIndex];
    close_variable_service();
    *result &= ~kSetupByteMaskedBit;
    if (status != FWXP_OK) {
        set_message("Driver shell error.");
        *result = 0;
    }
    return status;
}

}  // namespace
}  // namespace romflash

using namespace romflash;

extern "C" uint32_t PLATFORM_CDECL FWXP_platform_specific_update_pre_check(uint32_t type,
                                                                           uint32_t* result) {
    if (result == nullptr) {
        return FWXP_ERR_NULL_POINTER;
    }
    *result = 0;
    switch (type) {
        case kPreCheckMeVersion:
            return me_version_check(result);
        case kPreCheckAlwaysYes:
            *result = 1;
            return FWXP_OK;
        case kPreCheckSetupByte:
            return setup_byte_check(result);
        default:
            return FWXP_PRECHECK_UNKNOWN_TYPE;
    }
}
