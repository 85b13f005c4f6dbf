#include "tools/romflash/romflash_board_data.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "romflash/layout.h"

namespace romflash_tool {

namespace {

using Json = nlohmann::ordered_json;

constexpr char kUsMainRegion[] = "FV_US_MAIN";

uint32_t Read32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::string HexText(const Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

Bytes HexBytes(const std::string& text) {
    if (text.size() % 2 != 0) {
        throw std::invalid_argument("odd number of hex digits");
    }
    Bytes out(text.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = uint8_t(std::stoul(text.substr(2 * i, 2), nullptr, 16));
    }
    return out;
}

std::string Hex32(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

const romflash::FlashRegion& Region(const char* name) {
    for (const romflash::FlashRegion& r : romflash::kFlashLayout) {
        if (std::strcmp(r.name, name) == 0) {
            return r;
        }
    }
    throw std::logic_error(std::string("no region ") + name);
}

void ReadStore(const uint8_t* store, BoardData& data) {
    data.storeHeader.assign(store, store + romflash::kSicfStoreHeaderSize);
    for (uint32_t at = romflash::kSicfStoreHeaderSize;
         at + romflash::kSicfRecordHeaderSize <= romflash::kSicfStoreSize;) {
        const uint32_t tag = Read32(store + at);
        if (tag == romflash::kSicfEndTag) {
            break;
        }
        const uint64_t size =
            romflash::kSicfRecordHeaderSize + ((uint64_t(Read32(store + at + 4)) + 3) & ~3ull);
        if (at + size > romflash::kSicfStoreSize) {
            break;  // a record that does not fit ends the walk, as it ends the firmware's
        }
        if (tag != romflash::kSicfTag) {
            data.records.push_back({tag, Bytes(store + at, store + at + size)});
        }
        at += uint32_t(size);
    }
}

void ReadBsa(ImageView image, BoardData& data) {
    const romflash::FlashRegion& r = Region(kUsMainRegion);
    const uint8_t* region = image.data() + r.offset;
    for (uint32_t at = 0; at + romflash::kBsaHeaderSize <= r.size; ++at) {
        if (std::memcmp(region + at, romflash::kBsaMarker, sizeof romflash::kBsaMarker) == 0) {
            const uint64_t end = uint64_t(at) + romflash::kBsaHeaderSize + Read32(region + at + 4);
            if (end <= r.size) {
                data.bsa = Bytes(region + at, region + end);
                data.bsaOffset = r.offset + at;
            }
            return;  // the first marker is the block, as the update library takes it
        }
    }
}

}  // namespace

std::optional<uint32_t> FindIdentityBlock(ImageView image) {
    const int64_t length = int64_t(image.size());
    int64_t n = (length & ~int64_t(7)) - int64_t(sizeof romflash::kIdLocatorGuid);
    for (; n > 0; n -= 8) {
        if (std::memcmp(image.data() + n, romflash::kIdLocatorGuid,
                        sizeof romflash::kIdLocatorGuid) == 0) {
            break;
        }
    }
    if (n <= 0) {
        return std::nullopt;
    }
    for (int64_t at = n; at + int64_t(romflash::kIdBlockSize) <= length; ++at) {
        if (std::memcmp(image.data() + at, romflash::kIdBlockMarker,
                        romflash::kIdBlockMarkerLength) == 0) {
            return uint32_t(at);
        }
    }
    return std::nullopt;
}

std::string TagText(uint32_t tag) {
    char text[5] = {};
    std::memcpy(text, &tag, 4);
    for (int i = 0; i < 4; ++i) {
        if (text[i] < 0x20 || text[i] > 0x7E) {
            return Hex32(tag);
        }
    }
    return text;
}

BoardData ReadBoardData(ImageView image) {
    if (image.size() != romflash::kFlashSize) {
        throw std::invalid_argument("a flash image is 16 MB");
    }
    BoardData data;
    ReadStore(image.data() + romflash::kSicfStoreOffset, data);
    ReadBsa(image, data);
    if (const auto at = FindIdentityBlock(image)) {
        data.identity = Bytes(image.begin() + *at, image.begin() + *at + romflash::kIdBlockSize);
        data.identityOffset = *at;
    }
    return data;
}

std::vector<std::string> LostBoardData(const BoardData& expected, const BoardData& now) {
    std::vector<std::string> lost;
    if (expected.identity && !now.identity) {
        lost.push_back("identity block at " + Hex32(expected.identityOffset));
    }
    if (expected.storeHeader != now.storeHeader) {
        lost.push_back("SICF store header at " + Hex32(romflash::kSicfStoreOffset));
    }
    for (const BoardRecord& record : expected.records) {
        bool kept = false;
        for (const BoardRecord& mine : now.records) {
            kept = kept || (mine.tag == record.tag && mine.bytes == record.bytes);
        }
        if (!kept) {
            lost.push_back("SICF record " + TagText(record.tag));
        }
    }
    if (expected.bsa && (!now.bsa || *now.bsa != *expected.bsa)) {
        lost.push_back("BSA_ block at " + Hex32(expected.bsaOffset));
    }
    return lost;
}

Json BoardDataToJson(const BoardData& data) {
    Json j;
    j["storeHeader"] = HexText(data.storeHeader);
    Json records = Json::array();
    for (const BoardRecord& r : data.records) {
        records.push_back(
            {{"tag", Hex32(r.tag)}, {"name", TagText(r.tag)}, {"bytes", HexText(r.bytes)}});
    }
    j["records"] = records;
    j["bsa"] = data.bsa ? Json{{"offset", Hex32(data.bsaOffset)}, {"bytes", HexText(*data.bsa)}}
                        : Json(nullptr);
    j["identity"] = data.identity ? Json{{"offset", Hex32(data.identityOffset)},
                                         {"bytes", HexText(*data.identity)}}
                                  : Json(nullptr);
    return j;
}

BoardData BoardDataFromJson(const Json& j) {
    BoardData data;
    data.storeHeader = HexBytes(j.at("storeHeader").get<std::string>());
    for (const Json& r : j.at("records")) {
        data.records.push_back({uint32_t(std::stoul(r.at("tag").get<std::string>(), nullptr, 16)),
                                HexBytes(r.at("bytes").get<std::string>())});
    }
    if (!j.at("bsa").is_null()) {
        data.bsa = HexBytes(j["bsa"].at("bytes").get<std::string>());
        data.bsaOffset =
            uint32_t(std::stoul(j["bsa"].at("offset").get<std::string>(), nullptr, 16));
    }
    if (!j.at("identity").is_null()) {
        data.identity = HexBytes(j["identity"].at("bytes").get<std::string>());
        data.identityOffset =
            uint32_t(std::stoul(j["identity"].at("offset").get<std::string>(), nullptr, 16));
    }
    return data;
}

}  // namespace romflash_tool
