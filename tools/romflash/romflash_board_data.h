// The board's own data in a flash image, which an update must keep and a backup must bring
// back: the SICF store's header and its board records (every record but the firmware's own
// "SICF" one), the BSA_ block in FV_US_MAIN and the identity block. Found the way the flash
// layout defines them; a part that is not there is absent.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace romflash_tool {

using Bytes = std::vector<uint8_t>;
// A whole image without a copy of it (the image inside a capsule, a backup).
using ImageView = std::span<const uint8_t>;

struct BoardRecord {
    uint32_t tag = 0;
    Bytes bytes;  // header and padded data, as the store holds it
};

struct BoardData {
    Bytes storeHeader;
    std::vector<BoardRecord> records;
    std::optional<Bytes> bsa;       // marker, length and data
    uint32_t bsaOffset = 0;         // flash offset of the marker
    std::optional<Bytes> identity;  // the 157-byte identity block
    uint32_t identityOffset = 0;
};

// image: a whole 16 MB flash image.
BoardData ReadBoardData(ImageView image);
// What `now` lacks of `expected`, one readable line each ("SICF record OEM1", "BSA_ block at
// 0x006A1000", ...); a part counts as lost when it is absent or its bytes differ.
std::vector<std::string> LostBoardData(const BoardData& expected, const BoardData& now);

nlohmann::ordered_json BoardDataToJson(const BoardData& data);
BoardData BoardDataFromJson(const nlohmann::ordered_json& json);  // throws std::exception

// Offset of the identity block ("$BOOTEFI$" after the highest 8-byte-aligned locator GUID).
std::optional<uint32_t> FindIdentityBlock(ImageView image);
std::string TagText(uint32_t tag);

}  // namespace romflash_tool
