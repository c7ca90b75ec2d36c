// Standard Base64: the encoder for error bodies and the strict decoder for task input.
#include "common/base64.h"

#include <array>
#include <cstdint>

namespace common {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a byte to its six-bit value, or -1 for bytes outside the alphabet.
constexpr std::array<int8_t, 256> decodeTable = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    return t;
}();

}  // namespace

std::string Base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                     static_cast<uint8_t>(bytes[i + 2]);
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        out += alphabet[v & 63];
    }
    size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += rest == 2 ? alphabet[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    char quad[4];
    int have = 0;
    bool finished = false;  // a group with "=" fill was seen; only line breaks may follow
    for (char c : text) {
        if (c == '\r' || c == '\n') continue;
        if (finished) return std::nullopt;
        quad[have++] = c;
        if (have < 4) continue;
        have = 0;

        int pad = quad[3] == '=' ? (quad[2] == '=' ? 2 : 1) : 0;
        uint32_t v = 0;
        for (int k = 0; k < 4 - pad; ++k) {
            int8_t d = decodeTable[static_cast<unsigned char>(quad[k])];
            if (d < 0) return std::nullopt;  // also rejects "=" before the fill position
            v = v << 6 | static_cast<uint32_t>(d);
        }
        v <<= 6 * pad;
        out += static_cast<char>(v >> 16 & 0xFF);
        if (pad < 2) out += static_cast<char>(v >> 8 & 0xFF);
        if (pad < 1) out += static_cast<char>(v & 0xFF);
        finished = pad > 0;
    }
    if (have != 0) return std::nullopt;
    return out;
}

}  // namespace common
