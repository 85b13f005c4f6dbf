// fwimage OUT.BIN [options]: writes a sample 16 MB firmware image of this board.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "sim/vboard/flash_facts.h"
#include "sim/vboard/flash_image.h"

// Command-line values go straight into an ImageOptions, a few are converted after parsing, and
// BuildFlashImage makes the image before the output file is opened. Returns 0 when written or when
// help or a version was asked for, 2 for bad options or a refused image, 3 for a write error.
int main(int argc, char** argv) {
    // --version VERSION names the image's firmware version; alone it asks for the tool's own.
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::cout << "fwimage " ROMFLASH_TOOLS_VERSION "\n";
        return 0;
    }
    // The same area names feed the IsMember checks and the help footer, so the accepted regions
    // and the listed ones cannot drift apart.
    std::vector<std::string> regions;
    std::string regionList;
    for (const auto& area : vboard::flashhw::kFlashAreas) {
        regions.emplace_back(area.name);
        regionList += std::string(regionList.empty() ? "  " : ", ") + area.name;
    }
    CLI::App app{"fwimage: a sample 16 MB firmware image of this board"};
    app.footer("Regions (--change-region, --identity-region):\n" + regionList +
               "\n`fwimage --version` alone prints the tool's version.");
    // Options that are not given leave these fields at their defaults.
    vboard::ImageOptions o;
    std::string out;
    std::string me;
    bool boardImage = false;
    app.add_option("OUT", out, "image file to write")->required();
    app.add_flag("--board-image", boardImage, "start from the board's own flash image");
    app.add_option("--version", o.version,
                   "firmware version text stored in the image (another one changes a few blocks)");
    app.add_option("--serial", o.serial, "board data in the BSA_ block and SICF store");
    app.add_flag("--foreign", o.foreign, "identity block of another board");
    app.add_option("--identity-region", o.identityRegion,
                   "put the identity block into this region instead of FV_BB")
        ->check(CLI::IsMember(regions));
    // Parsed as a wider integer and limited to 0..255, so the later cast to uint8_t loses nothing.
    unsigned byte11 = 0;
    app.add_option("--identity-byte11", byte11, "byte 11 of the identity block")
        ->check(CLI::Range(0u, 255u));
    app.add_option("--change-region", o.changedRegion, "give this region other contents")
        ->check(CLI::IsMember(regions));
    app.add_option("--change-fraction", o.changedFraction, "share of written blocks to change");
    app.add_option("--seed", o.seed, "picks the changed blocks");
    app.add_option("--me-version", me, "ME version MAJOR.MINOR.HOTFIX.BUILD");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // exit() prints the help or the error; its various nonzero codes are folded into 2.
        return app.exit(e) == 0 ? 0 : 2;
    }
    // Set after parsing, so it replaces a --serial given along with --board-image.
    if (boardImage) {
        o.serial = "board 0001";
    }
    o.identityByte11 = uint8_t(byte11);
    if (!me.empty()) {
        unsigned v[4];
        // All four numbers are needed: "15.0.41" fills three and is refused.
        if (std::sscanf(me.c_str(), "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]) != 4) {
            std::cerr << "fwimage: --me-version wants MAJOR.MINOR.HOTFIX.BUILD\n";
            return 2;
        }
        o.me = {uint16_t(v[0]), uint16_t(v[1]), uint16_t(v[2]), uint16_t(v[3])};
    }
    try {
        const auto image = vboard::BuildFlashImage(o);
        std::ofstream file(out, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        if (!file) {
            std::cerr << "fwimage: cannot write " << out << "\n";
            return 3;
        }
    } catch (const std::logic_error& e) {
        // std::invalid_argument derives from logic_error, so it ends here too.
        std::cerr << "fwimage: " << e.what() << "\n";
        return 2;
    }
    return 0;
}
