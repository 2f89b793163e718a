/*
 * Computes the SHA-1 digest of a byte string in one pass over a padded copy, which costs memory
 * equal to the input.
 */
#include "exchange/Sha1.h"

#include <cstdint>
#include <string>

namespace exchange {

namespace {
std::uint32_t rotl(std::uint32_t x, int n)
{
    // Callers pass only 1, 5 and 30.
    return (x << n) | (x >> (32 - n));
}
} // namespace

std::array<unsigned char, 20> sha1(std::string_view bytes)
{
    std::uint32_t h[5] = { 0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0 };
    std::string data(bytes);
    const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
    // Padding is one 0x80 byte, then zeros up to 56 mod 64, then the bit length big-endian. Three
    // bytes give one 64-byte block; 56 bytes give two.
    data += static_cast<char>(0x80);
    while (data.size() % 64 != 56)
        data += '\0';
    for (int i = 7; i >= 0; --i)
        data += static_cast<char>((bits >> (i * 8)) & 0xFF);
    for (size_t block = 0; block < data.size(); block += 64) {
        std::uint32_t w[80];
        for (int i = 0; i < 16; ++i) {
            const auto *p = reinterpret_cast<const unsigned char *>(data.data() + block + i * 4);
            // Words are read big-endian.
            w[i] = (std::uint32_t { p[0] } << 24) | (std::uint32_t { p[1] } << 16)
                | (std::uint32_t { p[2] } << 8) | p[3];
        }
        for (int i = 16; i < 80; ++i)
            w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        // The 80 rounds use four functions and constants, twenty rounds each.
        for (int i = 0; i < 80; ++i) {
            std::uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const std::uint32_t t = rotl(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = t;
        }
        // Each block's result is added to the running state.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    std::array<unsigned char, 20> out;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j)
            out[static_cast<size_t>(i * 4 + j)] = static_cast<unsigned char>(h[i] >> (24 - 8 * j));
    return out;
}

} // namespace exchange
