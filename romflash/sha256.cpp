/*
 * Computes SHA-256 over a message handed over in pieces of any length. Whole 64-byte blocks go
 * from the caller's memory straight into the compression step, and a remainder waits in pending_
 * for the next piece, so the way the input is split does not change the digest. Finishing appends
 * the padding and the bit length, compresses the last one or two blocks and writes the state out
 * big-endian. The state is not reset afterwards, so an object serves one message: construct,
 * update as often as needed, finish once.
 */
#include "romflash/sha256.h"

#include <cstring>

namespace romflash {

namespace {

constexpr uint32_t kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr size_t kBlockBytes = 64;
constexpr size_t kLengthBytes = 8;  // the message length in bits closes the last block
constexpr uint8_t kPadStart = 0x80;

// n has to lie between 1 and 31, since a shift by 32 is undefined; the callers pass constants from
// 2 to 25.
inline uint32_t rotr(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

// Assembling the word from bytes gives the same value on any host byte order and alignment: 61 62
// 63 80 becomes 0x61626380.
inline uint32_t load_be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void store_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

}  // namespace

// Only state_ needs filling here. The counters have initializers in the class, and pending_ is not
// read beyond the bytes that were written to it.
Sha256::Sha256() {
    std::memcpy(state_, kInitialState, sizeof state_);
}

// One round, written for the eight working variables in their rotated roles, so the compiler
// keeps them in registers instead of shifting them through each round.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, i)                                                   \
    do {                                                                                          \
        const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + \
                            kRoundConstants[i] + w[i];                                            \
        const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (c & (a ^ b))); \
        d += t1;                                                                                  \
        h = t1 + t2;                                                                              \
    } while (0)

// Mixes exactly 64 bytes at block into state_; the pointer may lead into the caller's data or to
// pending_.
void Sha256::compress(const uint8_t* block) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
        w[i] = load_be32(block + 4 * i);
    }
    // Each word depends on those 2, 7, 15 and 16 places before it, so the schedule has to be
    // filled in ascending order: w[16] comes from w[14], w[9], w[1] and w[0].
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    // The arguments shift by one place per round in place of moving the values. After eight rounds
    // every variable is back in its own role, which lets the loop repeat and the additions below
    // match a to h with state_[0] to state_[7].
    for (int i = 0; i < 64; i += 8) {
        SHA256_ROUND(a, b, c, d, e, f, g, h, i);
        SHA256_ROUND(h, a, b, c, d, e, f, g, i + 1);
        SHA256_ROUND(g, h, a, b, c, d, e, f, i + 2);
        SHA256_ROUND(f, g, h, a, b, c, d, e, i + 3);
        SHA256_ROUND(e, f, g, h, a, b, c, d, i + 4);
        SHA256_ROUND(d, e, f, g, h, a, b, c, i + 5);
        SHA256_ROUND(c, d, e, f, g, h, a, b, i + 6);
        SHA256_ROUND(b, c, d, e, f, g, h, a, i + 7);
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
}
#undef SHA256_ROUND

// Between calls pending_length_ stays below 64. Feeding 100 bytes and then 50 compresses one block
// and keeps 36; the second call takes 28 to complete that block, compresses it and keeps 22.
void Sha256::update(const uint8_t* data, size_t length) {
    total_ += length;
    if (pending_length_ != 0) {
        const size_t take =
            length < kBlockBytes - pending_length_ ? length : kBlockBytes - pending_length_;
        std::memcpy(pending_ + pending_length_, data, take);
        pending_length_ += take;
        data += take;
        length -= take;
        // Without this return the copy at the end would set pending_length_ to 0 and lose the
        // bytes gathered so far.
        if (pending_length_ < kBlockBytes) {
            return;
        }
        compress(pending_);
        pending_length_ = 0;
    }
    for (; length >= kBlockBytes; data += kBlockBytes, length -= kBlockBytes) {
        compress(data);
    }
    // Fewer than 64 bytes are left and pending_ is empty here, so the remainder starts at its
    // front.
    std::memcpy(pending_, data, length);
    pending_length_ = length;
}

void Sha256::finish(uint8_t digest[kSha256Size]) {
    // total_ counts message bytes only; the padding below bypasses update and so does not enter
    // the length.
    const uint64_t bits = total_ * 8;
    // There is room for this byte because update leaves at most 63 pending.
    pending_[pending_length_++] = kPadStart;
    // The length needs the last 8 bytes of a block. A 55-byte tail becomes 56 with the marker and
    // still fits; a 56-byte tail becomes 57, so this block is zero-filled and compressed and the
    // length goes into another one.
    if (pending_length_ > kBlockBytes - kLengthBytes) {
        std::memset(pending_ + pending_length_, 0, kBlockBytes - pending_length_);
        compress(pending_);
        pending_length_ = 0;
    }
    std::memset(pending_ + pending_length_, 0, kBlockBytes - kLengthBytes - pending_length_);
    store_be32(pending_ + kBlockBytes - 8, uint32_t(bits >> 32));
    store_be32(pending_ + kBlockBytes - 4, uint32_t(bits));
    compress(pending_);
    for (int i = 0; i < 8; ++i) {
        store_be32(digest + 4 * i, state_[i]);
    }
}

void sha256(const uint8_t* data, size_t length, uint8_t digest[kSha256Size]) {
    Sha256 hash;
    hash.update(data, length);
    hash.finish(digest);
}

}  // namespace romflash
