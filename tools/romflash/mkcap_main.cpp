// mkcap IMAGE OUT.CAP: wraps a 16 MB flash image into a capsule.
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "sim/vboard/flash_image.h"

// Parses the two paths, reads the image whole, wraps it in memory and then writes the result. The
// output file is opened after WrapCapsule has accepted the image, so a rejected image does not
// truncate an existing capsule.
int main(int argc, char** argv) {
    CLI::App app{
        "mkcap: wraps a 16 MB flash image (fwimage's output or a romflash-tool backup) into a "
        "capsule that romflash-tool check, update and verify take"};
    std::string image;
    std::string out;
    app.add_option("IMAGE", image, "16 MB flash image to wrap")->required();
    app.add_option("OUT.CAP", out, "capsule file to write (replaced when it exists)")->required();
    // CLI11 reports a version or help request as a ParseError too; its exit code is 0, which the
    // handler below passes on.
    app.set_version_flag("--version", std::string("mkcap " ROMFLASH_TOOLS_VERSION),
                         "the project's version");
    app.footer("Exit codes: 0 written, 2 bad command line or not a flash image, 3 file error.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    std::ifstream in(image, std::ios::binary);
    if (!in) {
        std::cerr << "mkcap: cannot read " << image << "\n";
        return 3;
    }
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    try {
        const std::vector<uint8_t> capsule = vboard::WrapCapsule(bytes);
        std::ofstream file(out, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(capsule.data()), std::streamsize(capsule.size()));
        // A failed open also shows up here, since writing to an unopened stream sets its error
        // state.
        if (!file) {
            std::cerr << "mkcap: cannot write " << out << "\n";
            return 3;
        }
    } catch (const std::invalid_argument& e) {
        std::cerr << "mkcap: " << image << ": " << e.what() << "\n";
        return 2;
    }
    return 0;
}
