#include "tools/romflash/romflash_checksum.h"

#include <filesystem>
#include <fstream>

#include "romflash/sha256.h"
#include "tools/romflash/romflash_lock.h"
#include "tools/romflash/romflash_report.h"
#include "tools/romflash/romflash_signals.h"

namespace romflash_tool {

namespace fs = std::filesystem;

constexpr const char* kChecksumSuffix = ".sha256";

std::string Sha256Hex(const std::vector<uint8_t>& bytes) {
    uint8_t digest[romflash::kSha256Size];
    romflash::sha256(bytes.data(), bytes.size(), digest);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t b : digest) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0xF];
    }
    return text;
}

std::string WriteChecksumFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    const std::string digest = Sha256Hex(bytes);
    const std::string line = digest + "  " + fs::path(path).filename().string() + "\n";
    const fs::path target = path + kChecksumSuffix;
    const fs::path temporary = TemporaryBeside(target);
    const TemporaryFileGuard guard(temporary.string());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << line;
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw ToolError(kExitNotFound, "cannot write " + target.string());
        }
    }
    std::error_code error;
    fs::rename(temporary, target, error);
    if (error) {
        throw ToolError(kExitNotFound, "cannot write " + target.string() + ": " + error.message());
    }
    return digest;
}

}  // namespace romflash_tool
