// SHA-256 over byte ranges, on the standard library only: the update call proves with it that
// it was handed the capsule the check call left.
#pragma once
#include <cstddef>
#include <cstdint>

namespace romflash {

constexpr size_t kSha256Size = 32;

class Sha256 {
public:
    Sha256();
    void update(const uint8_t* data, size_t length);
    void finish(uint8_t digest[kSha256Size]);

private:
    void compress(const uint8_t* block);

    uint32_t state_[8];
    uint8_t pending_[64];
    size_t pending_length_ = 0;
    uint64_t total_ = 0;
};

void sha256(const uint8_t* data, size_t length, uint8_t digest[kSha256Size]);

}  // namespace romflash
