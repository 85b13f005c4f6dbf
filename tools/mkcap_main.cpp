// mkcap IMAGE OUT.CAP: wraps a 16 MB flash image into a capsule.
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "sim/vboard/flash_image.h"

// The image is read and wrapped in memory before OUT.CAP is opened, so an image that WrapCapsule
// rejects leaves an existing output file as it was. Returns 0 when written, 2 for a wrong argument
// count or a rejected image, 3 for a file error.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: mkcap IMAGE OUT.CAP\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "mkcap: cannot read " << argv[1] << "\n";
        return 3;
    }
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    try {
        const std::vector<uint8_t> capsule = vboard::WrapCapsule(image);
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(capsule.data()), std::streamsize(capsule.size()));
        if (!out) {
            std::cerr << "mkcap: cannot write " << argv[2] << "\n";
            return 3;
        }
    } catch (const std::invalid_argument& e) {
        std::cerr << "mkcap: " << argv[1] << ": " << e.what() << "\n";
        return 2;
    }
    return 0;
}
