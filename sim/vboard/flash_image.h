// Sample firmware images of this board: the 16 MB flash image with its regions, volume headers,
// ME manifest, identity block, BSA_ block and SICF record store, and the capsule that wraps one.
// The board's own flash starts as one of these; the tools make capsules from them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vboard {

struct MeVersion {
    uint16_t major = 16;
    uint16_t minor = 1;
    uint16_t hotfix = 40;
    uint16_t build = 2900;
};

struct ImageOptions {
    std::string version = "18.25";   // firmware version; another one changes a few blocks
    std::string serial = "factory";  // board data in the BSA_ block and the SICF record
    bool foreign = false;            // identity block of another board
    std::string identityRegion;      // the region that holds the identity block; FV_BB if empty
    uint8_t identityByte11 = 0;      // byte 11 of the identity block (the library wants 0)
    std::string changedRegion;       // every block of this region gets other contents
    double changedFraction = 0;      // this share of the written regions' blocks changed
    uint32_t seed = 1;               // picks the changed blocks
    MeVersion me;
};

// Offsets inside the image that tests and tools refer to.
constexpr uint32_t kBsaBlockOffset = 0x6A1000;  // inside FV_US_MAIN
constexpr uint32_t kBsaDataLength = 0x200;
constexpr uint32_t kIdLocatorOffset = 0xF80000;  // inside FV_BB; the block follows the GUID
constexpr uint32_t kMeManifestOffset = 0x2000;

std::vector<uint8_t> BuildFlashImage(const ImageOptions& options);
// The image of the board's own flash: version 18.25 with the board's serial.
const std::vector<uint8_t>& DefaultBoardImage();
// Capsule header (GUID, header size, capsule size, image offset) and the image behind it.
// Throws std::invalid_argument for an image that is not 16 MB.
std::vector<uint8_t> WrapCapsule(const std::vector<uint8_t>& image);

}  // namespace vboard
