#include "tools/romflash/romflash_linuxhw.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/host/board_link.h"
#include "tools/host/shared_library.h"
#include "tools/romflash/romflash_identity.h"
#include "tools/romflash/romflash_json.h"
#include "tools/romflash/romflash_report.h"

#if !defined(_WIN32)
#include <elf.h>
#endif

namespace romflash_tool {

namespace {

#if !defined(_WIN32)
template <typename T>
bool ReadAt(const std::vector<char>& file, uint64_t offset, T* out) {
    if (offset > file.size() || file.size() - offset < sizeof(T)) {
        return false;
    }
    std::memcpy(out, file.data() + offset, sizeof(T));
    return true;
}

// Scans the section table for the dynamic symbol table and looks for a defined global symbol
// of that name. Every offset is checked against the file: a truncated library answers false.
template <typename Ehdr, typename Shdr, typename Sym>
bool DefinesSymbol(const std::vector<char>& file, const char* name) {
    Ehdr header;
    if (!ReadAt(file, 0, &header) || header.e_shentsize != sizeof(Shdr)) {
        return false;
    }
    for (uint32_t i = 0; i < header.e_shnum; ++i) {
        Shdr symbols;
        if (!ReadAt(file, header.e_shoff + uint64_t(i) * sizeof(Shdr), &symbols)) {
            return false;
        }
        if (symbols.sh_type != SHT_DYNSYM || symbols.sh_entsize != sizeof(Sym)) {
            continue;
        }
        Shdr strings;
        if (!ReadAt(file, header.e_shoff + uint64_t(symbols.sh_link) * sizeof(Shdr), &strings)) {
            return false;
        }
        const size_t nameLength = std::strlen(name);
        for (uint64_t at = 0; at + sizeof(Sym) <= symbols.sh_size; at += sizeof(Sym)) {
            Sym symbol;
            if (!ReadAt(file, symbols.sh_offset + at, &symbol)) {
                return false;
            }
            const uint64_t text = uint64_t(strings.sh_offset) + symbol.st_name;
            if (symbol.st_shndx == SHN_UNDEF || symbol.st_name + nameLength >= strings.sh_size ||
                text + nameLength >= file.size()) {
                continue;
            }
            if (std::memcmp(file.data() + text, name, nameLength + 1) == 0) {
                return true;
            }
        }
    }
    return false;
}
#endif

std::string Folder(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "" : folder + "/";
}

}  // namespace

bool ExportsLinuxBackendMarker(const std::string& path) {
#if defined(_WIN32)
    (void)path;
    return false;
#else
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    const std::vector<char> file{std::istreambuf_iterator<char>(in),
                                 std::istreambuf_iterator<char>()};
    if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
        return false;
    }
    switch (file[EI_CLASS]) {
        case ELFCLASS32:
            return DefinesSymbol<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(file, kLinuxBackendMarker);
        case ELFCLASS64:
            return DefinesSymbol<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(file, kLinuxBackendMarker);
        default:
            return false;
    }
#endif
}

std::string LinuxBackendBeside(const std::string& updateLibraryPath) {
    const std::string name = tools::BoardLink::LibraryName();
    for (const std::string& path :
         {tools::ProgramDirectory() + name, Folder(updateLibraryPath) + name}) {
        if (ExportsLinuxBackendMarker(path)) {
            return path;
        }
    }
    return "";
}

void RefuseOnLinuxBackend(const std::string& command, const std::string& capsulePath,
                          const std::string& backendPath) {
    if (command == "info" && !capsulePath.empty()) {
        return;
    }
    throw ToolError(
        kExitNotFound,
        command + " is refused: the driver library " + backendPath +
            " is the Linux hardware backend, and the update library cannot run over it. Its "
            "SMIs hand the firmware request buffers at physical addresses, even to read the "
            "flash, and this backend cannot allocate physical memory. Nothing was loaded or "
            "touched. Only `romflash-tool info CAP` (a capsule's identity) works here.");
}

std::string CapsuleInfoOnLinuxBackend(const std::string& capsulePath, ImageView image,
                                      const std::string& backendPath, bool json) {
    const IdentityFields id = ReadIdentityFields(image);
    const std::string flash =
        "not read: the Linux hardware backend " + backendPath + " cannot run the update library";
    if (json) {
        nlohmann::ordered_json j;
        j["command"] = "info";
        j["flashIdentity"] = {{"found", false}, {"reason", flash}};
        j["capsuleIdentity"] = IdentityJson(id, false);
        return JsonText(j) + "\n";
    }
    return "the flash: " + flash + "\nthe capsule " + capsulePath + ":\n" + IdentityText(id, false);
}

}  // namespace romflash_tool
