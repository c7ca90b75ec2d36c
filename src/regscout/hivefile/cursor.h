// Little-endian fields of bytes read from a hive, every read checked against the bytes there are.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace regscout::hivefile {

// Reads numbers and byte runs at given offsets, each tested by Fits first, so a read past the end
// gives nullopt, or false from Is. It holds a view, not a copy: the bytes must outlive the cursor
// and the spans it returns.
class Cursor {
public:
    explicit Cursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    size_t Size() const { return bytes_.size(); }
    // Subtracting after the first test avoids the overflow at + n could have. With 32 bytes, at 30
    // and n 4 fail, as 4 > 2.
    bool Fits(size_t at, size_t n) const { return at <= bytes_.size() && n <= bytes_.size() - at; }

    std::optional<uint16_t> U16(size_t at) const {
        if (!Fits(at, 2)) return std::nullopt;
        return static_cast<uint16_t>(bytes_[at] | bytes_[at + 1] << 8);
    }
    std::optional<uint32_t> U32(size_t at) const {
        if (!Fits(at, 4)) return std::nullopt;
        return uint32_t(bytes_[at]) | uint32_t(bytes_[at + 1]) << 8 | uint32_t(bytes_[at + 2]) << 16 |
               uint32_t(bytes_[at + 3]) << 24;
    }
    std::optional<std::span<const uint8_t>> Bytes(size_t at, size_t n) const {
        if (!Fits(at, n)) return std::nullopt;
        return bytes_.subspan(at, n);
    }
    bool Is(size_t at, const char (&signature)[3]) const {
        return Fits(at, 2) && bytes_[at] == uint8_t(signature[0]) && bytes_[at + 1] == uint8_t(signature[1]);
    }

private:
    std::span<const uint8_t> bytes_;
};

}  // namespace regscout::hivefile
