// The profile's "flash" section: firmware buffers, secure-flash answer, faults, CMOS and the
// flash blocks that differ from the board's default image (base64, 4 KB each).
#include <cstdio>
#include <string>

#include "sim/vboard/board.h"
#include "sim/vboard/flash_facts.h"
#include "sim/vboard/flash_firmware.h"
#include "sim/vboard/profile_reading.h"

namespace vboard {

namespace {

using Json = nlohmann::ordered_json;

// Converts the "flash" section between JSON and FlashSettings. ReadFlashSettings walks the keys
// present, hands each value to a helper that checks and converts it, and throws ProfileError with
// the path of the offending key, such as "flash.faults.seed". FlashSettingsToJson writes every key
// in a form the reader accepts, with bytes as base64 and offsets as hex strings. Keys take effect
// one by one as they are read, so an error midway leaves the earlier ones already stored in the
// settings.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and emits four 6-bit digits; missing bytes count as zero and
// their digits become "=". The single byte 0xFF gives "/w==", and no bytes give an empty string.
std::string Encode(const std::vector<uint8_t>& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t n = uint32_t(bytes[i]) << 16 |
                           (i + 1 < bytes.size() ? uint32_t(bytes[i + 1]) << 8 : 0) |
                           (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += kBase64[n >> 18 & 63];
        out += kBase64[n >> 12 & 63];
        out += i + 1 < bytes.size() ? kBase64[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? kBase64[n & 63] : '=';
    }
    return out;
}

// Gathers 6 bits per character and emits a byte whenever 8 are there. "/w==" yields 12 bits: one
// byte 0xFF, and the 4 left over are dropped. Reading ends at the first "="; spaces and line
// breaks are refused like other foreign characters.
std::vector<uint8_t> Decode(const std::string& text, const std::string& path) {
    std::vector<uint8_t> out;
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') {
            break;
        }
        // The length of 64 leaves out the string's terminating zero, so a zero character in the
        // text is refused as well.
        const char* at = std::char_traits<char>::find(kBase64, 64, c);
        if (at == nullptr) {
            throw ProfileError(path + ": not base64");
        }
        // Old bits fall off the top of the 32-bit buffer; only the lowest "bits" bits still
        // matter.
        buffer = buffer << 6 | uint32_t(at - kBase64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(buffer >> bits));
        }
    }
    return out;
}

// At least eight digits, zero-padded: 0x1000 becomes "0x00001000". Number reads this form back.
std::string Hex(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(v));
    return text;
}

// Flash numbers are read as strictly as the rest of the profile.
uint64_t Number(const Json& v, const std::string& path, uint64_t max = UINT64_MAX) {
    return ReadProfileNumber(v, path, max);
}

// Keeps order and duplicates. 0x1800 is refused, as it lies 0x800 into a block. The range check
// runs on the 64-bit value, before the cast to 32 bits could hide a large offset.
std::vector<uint32_t> BlockList(const Json& v, const std::string& path) {
    if (!v.is_array()) {
        throw ProfileError(path + ": expected an array of block offsets");
    }
    std::vector<uint32_t> blocks;
    for (const Json& e : v) {
        const uint64_t offset = Number(e, path);
        if (offset >= flashhw::kFlashSize || offset % flashhw::kBlockSize != 0) {
            throw ProfileError(path + ": " + Hex(offset) + " is not a 4 KB block of the flash");
        }
        blocks.push_back(uint32_t(offset));
    }
    return blocks;
}

Json BlockJson(const std::vector<uint32_t>& blocks) {
    // An explicit array, since a default Json is null and BlockList would refuse that for an empty
    // list.
    Json a = Json::array();
    for (uint32_t b : blocks) {
        a.push_back(Hex(b));
    }
    return a;
}

const char* ModeName(SecureFlashMode m) {
    switch (m) {
        case SecureFlashMode::Refuse:
            return "refuse";
        case SecureFlashMode::Unavailable:
            return "unavailable";
        case SecureFlashMode::Accept:
            break;
    }
    return "accept";
}

}  // namespace

void ReadFlashSettings(const Json& json, FlashSettings& s) {
    if (!json.is_object()) {
        throw ProfileError("flash: expected an object");
    }
    for (const auto& item : json.items()) {
        const std::string& key = item.key();
        const Json& v = item.value();
        const std::string path = "flash." + key;
        if (key == "qfbk" || key == "qvbk") {
            if (!v.is_boolean()) {
                throw ProfileError(path + ": expected true or false");
            }
            (key == "qfbk" ? s.qfbk : s.qvbk) = v.get<bool>();
        } else if (key == "secureFlash") {
            const std::string mode = v.is_string() ? v.get<std::string>() : "";
            if (mode == "accept") {
                s.secureFlash = SecureFlashMode::Accept;
            } else if (mode == "refuse") {
                s.secureFlash = SecureFlashMode::Refuse;
            } else if (mode == "unavailable") {
                s.secureFlash = SecureFlashMode::Unavailable;
            } else {
                throw ProfileError(path + ": expected \"accept\", \"refuse\" or \"unavailable\"");
            }
        } else if (key == "faults") {
            if (!v.is_object()) {
                throw ProfileError(path + ": expected an object");
            }
            FlashFaults f;
            for (const auto& fault : v.items()) {
                const std::string at = path + "." + fault.key();
                if (fault.key() == "seed") {
                    f.seed = uint32_t(Number(fault.value(), at, UINT32_MAX));
                } else if (fault.key() == "stuckBlocks") {
                    f.stuckBlocks = BlockList(fault.value(), at);
                } else if (fault.key() == "stuckBits" && fault.value().is_object()) {
                    ForEachNumberedKey(
                        fault.value(), at, flashhw::kFlashSize - 1,
                        [&](uint64_t offset, const Json& value, const std::string& byteAt) {
                            const uint64_t mask = Number(value, byteAt);
                            if (offset >= flashhw::kFlashSize || mask == 0 || mask > 0xFF) {
                                throw ProfileError(
                                    byteAt + ": expected a flash offset and a mask of 1-8 bits");
                            }
                            f.stuckBits[uint32_t(offset)] = uint8_t(mask);
                        });
                } else if (fault.key() == "markedVolumes") {
                    f.markedVolumes = BlockList(fault.value(), at);
                } else if (fault.key() == "variableSetsRefused" && fault.value().is_boolean()) {
                    f.variableSetsRefused = fault.value().get<bool>();
                } else if (fault.key() == "lyingBlocks") {
                    f.lyingBlocks = BlockList(fault.value(), at);
                } else if (fault.key() == "statusFailBlocks") {
                    f.statusFailBlocks = BlockList(fault.value(), at);
                } else if (fault.key() == "serviceSilent" && fault.value().is_boolean()) {
                    f.serviceSilent = fault.value().get<bool>();
                } else if (fault.key() == "verifyUnanswered" && fault.value().is_boolean()) {
                    f.verifyUnanswered = fault.value().get<bool>();
                } else if (fault.key() == "chunkRefusedAt") {
                    if (fault.value().is_null()) {
                        f.chunkRefusedAt.reset();
                    } else {
                        const uint64_t offset = Number(fault.value(), at);
                        if (offset >= flashhw::kCapsuleSize ||
                            offset % flashhw::kImageLoadDataSize != 0) {
                            throw ProfileError(at + ": " + Hex(offset) +
                                               " is not a 64 KB chunk of the capsule");
                        }
                        f.chunkRefusedAt = uint32_t(offset);
                    }
                } else if (fault.key() == "powerCutAfter") {
                    if (fault.value().is_null()) {
                        f.powerCutAfter.reset();
                    } else {
                        f.powerCutAfter = Number(fault.value(), at);
                    }
                } else if (fault.key() == "raiseSignal") {
                    f.raiseSignal = SignalFaultFromJson(fault.value(), at);
                } else {
                    throw ProfileError(at + ": unknown key or wrong type");
                }
            }
            s.faults = f;
        } else if (key == "cmos") {
            const std::vector<uint8_t> bytes =
                Decode(v.is_string() ? v.get<std::string>() : "", path);
            if (bytes.size() > 128) {
                throw ProfileError(path + ": CMOS holds 128 bytes");
            }
            s.cmos = bytes;
        } else if (key == "blocks") {
            if (!v.is_object()) {
                throw ProfileError(path + ": expected an object of offset: base64");
            }
            s.blocks.clear();
            ForEachNumberedKey(
                v, path, flashhw::kFlashSize - 1,
                [&](uint64_t offset, const Json& block, const std::string& at) {
                    std::vector<uint8_t> bytes =
                        Decode(block.is_string() ? block.get<std::string>() : "", at);
                    if (offset % flashhw::kBlockSize != 0 || bytes.size() != flashhw::kBlockSize ||
                        offset + bytes.size() > flashhw::kFlashSize) {
                        throw ProfileError(at + ": expected one 4 KB block inside the flash");
                    }
                    s.blocks[uint32_t(offset)] = std::move(bytes);
                });
        } else {
            throw ProfileError("flash: unknown key \"" + key + "\"");
        }
    }
}

Json FlashSettingsToJson(const FlashSettings& s) {
    Json j;
    j["qfbk"] = s.qfbk;
    j["qvbk"] = s.qvbk;
    j["secureFlash"] = ModeName(s.secureFlash);
    Json f;
    f["seed"] = s.faults.seed;
    f["stuckBlocks"] = BlockJson(s.faults.stuckBlocks);
    Json stuckBits = Json::object();
    for (const auto& [offset, mask] : s.faults.stuckBits) {
        char text[8];
        std::snprintf(text, sizeof text, "0x%02X", mask);
        stuckBits[Hex(offset)] = text;
    }
    f["stuckBits"] = stuckBits;
    f["lyingBlocks"] = BlockJson(s.faults.lyingBlocks);
    f["statusFailBlocks"] = BlockJson(s.faults.statusFailBlocks);
    f["serviceSilent"] = s.faults.serviceSilent;
    f["verifyUnanswered"] = s.faults.verifyUnanswered;
    f["chunkRefusedAt"] =
        s.faults.chunkRefusedAt ? Json(Hex(*s.faults.chunkRefusedAt)) : Json(nullptr);
    f["powerCutAfter"] = s.faults.powerCutAfter ? Json(*s.faults.powerCutAfter) : Json(nullptr);
    f["markedVolumes"] = BlockJson(s.faults.markedVolumes);
    f["variableSetsRefused"] = s.faults.variableSetsRefused;
    f["raiseSignal"] = SignalFaultToJson(s.faults.raiseSignal);
    j["faults"] = f;
    j["cmos"] = Encode(s.cmos);
    Json blocks = Json::object();
    for (const auto& [offset, bytes] : s.blocks) {
        AppendMember(blocks, Hex(offset), Encode(bytes));
    }
    j["blocks"] = blocks;
    return j;
}

}  // namespace vboard
