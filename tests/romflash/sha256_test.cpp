// The update library's SHA-256 against the published test vectors, whole and fed in pieces that
// cross the 64-byte blocks at every kind of boundary.
#include "romflash/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Hex(const uint8_t* digest) {
    std::string text;
    char two[3];
    for (size_t i = 0; i < romflash::kSha256Size; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        text += two;
    }
    return text;
}

struct Vector {
    std::string message;
    const char* digest;
};

const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    // 56 bytes: the length no longer fits the first block, so padding takes a second one.
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmno"
     "pqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, MatchesThePublishedVectorsWholeAndInPieces) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.message.substr(0, 20));
        const auto* data = reinterpret_cast<const uint8_t*>(v.message.data());
        uint8_t digest[romflash::kSha256Size];
        romflash::sha256(data, v.message.size(), digest);
        EXPECT_EQ(Hex(digest), v.digest);
        for (const size_t piece : {size_t(1), size_t(7), size_t(63), size_t(64), size_t(65)}) {
            romflash::Sha256 hash;
            for (size_t at = 0; at < v.message.size(); at += piece) {
                hash.update(data + at, std::min(piece, v.message.size() - at));
            }
            hash.finish(digest);
            EXPECT_EQ(Hex(digest), v.digest) << "pieces of " << piece;
        }
    }
}

}  // namespace
