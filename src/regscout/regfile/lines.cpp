// Reading an export line by line: buffered positional reads, line ends found in the raw bytes, UTF-16 decoded.
#include "regscout/regfile/lines.h"

#include <bit>
#include <cstring>

#include "regscout/winreg/valuetext.h"

namespace regscout::regfile {
namespace {

constexpr size_t largestRead = 1u << 20;
static_assert(std::endian::native == std::endian::little, "the UTF-16 narrowing reads units as little-endian words");

}  // namespace

std::optional<std::pair<Encoding, uint64_t>> DetectEncoding(std::string_view first) {
    if (first.starts_with("\xFF\xFE")) return std::pair{Encoding::Utf16le, uint64_t{2}};
    if (first.starts_with("\xFE\xFF")) return std::nullopt;
    if (first.starts_with("\xEF\xBB\xBF")) return std::pair{Encoding::Utf8, uint64_t{3}};
    return std::pair{Encoding::Utf8, uint64_t{0}};
}

LineReader::LineReader(ReadAt read, Encoding encoding, uint64_t offset, uint64_t number, std::string fileName,
                       size_t firstRead)
    : read_(std::move(read)), encoding_(encoding), fileName_(std::move(fileName)),
      buf_(std::make_unique_for_overwrite<char[]>(firstRead)), cap_(firstRead), bufOffset_(offset), lineOffset_(offset),
      number_(number) {}

// The end of the line at begin_: the offset of its LF byte (of the LF unit for UTF-16), when it is buffered.
std::optional<size_t> LineReader::findEnd() const {
    const char* base = buf_.get();
    size_t from = begin_ + scanned_;
    while (from < end_) {
        const void* hit = std::memchr(base + from, '\n', end_ - from);
        if (!hit) return std::nullopt;
        size_t at = static_cast<size_t>(static_cast<const char*>(hit) - base);
        if (encoding_ == Encoding::Utf8) return at;
        // A UTF-16 line feed is the unit 0x000A: its first byte sits at an even distance from the line start.
        if ((at - begin_) % 2 == 0) {
            if (at + 1 >= end_) return std::nullopt;  // the second byte is not read yet
            if (base[at + 1] == '\0') return at;
        }
        from = at + 1;
    }
    return std::nullopt;
}

common::Status LineReader::refill() {
    size_t unread = end_ - begin_;
    // A longer buffer while a section goes on (the last read filled it) or a line does not fit.
    bool grow = unread == cap_ || (lastReadFull_ && cap_ < largestRead);
    if (unread >= maxLineBytes) {
        return common::Fail(fileName_ + ":" + std::to_string(number_ + 1) + ": a line of " +
                            std::to_string(maxLineBytes) + " bytes or more");
    }
    if (grow) {
        auto bigger = std::make_unique_for_overwrite<char[]>(cap_ * 2);
        std::memcpy(bigger.get(), buf_.get() + begin_, unread);
        buf_ = std::move(bigger);
        cap_ *= 2;
    } else if (begin_ > 0) {
        std::memmove(buf_.get(), buf_.get() + begin_, unread);
    }
    bufOffset_ += begin_;
    begin_ = 0;
    end_ = unread;
    size_t want = cap_ - end_;
    size_t got = TRY(read_(bufOffset_ + end_, buf_.get() + end_, want));
    lastReadFull_ = got == want;
    if (got == 0) eof_ = true;
    end_ += got;
    return {};
}

std::string_view LineReader::decode(std::string_view raw) {
    if (encoding_ == Encoding::Utf8) {
        if (raw.ends_with('\r')) raw.remove_suffix(1);
        return raw;
    }
    raw = raw.substr(0, raw.size() & ~size_t{1});
    if (raw.size() >= 2 && raw[raw.size() - 2] == '\r' && raw.back() == '\0') raw.remove_suffix(2);
    // Lines are nearly always ASCII: narrowed four units at a time, the rest through the full conversion.
    size_t n = raw.size() / 2;
    text_.resize(n);
    const char* in = raw.data();
    char* out = text_.data();
    uint64_t wideBits = 0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint64_t w;
        std::memcpy(&w, in + 2 * i, 8);  // little-endian: unit k in bits 16k..16k+15
        wideBits |= w & 0xFF80FF80FF80FF80ull;
        uint32_t narrow = static_cast<uint32_t>((w & 0xFF) | (w >> 8 & 0xFF00) | (w >> 16 & 0xFF0000) | (w >> 24 & 0xFF000000));
        std::memcpy(out + i, &narrow, 4);
    }
    for (; i < n; ++i) {
        wideBits |= (in[2 * i] & 0x80u) | static_cast<unsigned char>(in[2 * i + 1]);
        out[i] = in[2 * i];
    }
    if (wideBits != 0) text_ = winreg::Utf16leToUtf8(raw);
    return text_;
}

common::Result<std::optional<std::string_view>> LineReader::Next() {
    if (done_) return std::nullopt;
    for (;;) {
        if (auto end = findEnd()) {
            size_t unit = encoding_ == Encoding::Utf8 ? 1 : 2;
            std::string_view raw(buf_.get() + begin_, *end - begin_);
            lineOffset_ = bufOffset_ + begin_;
            begin_ = *end + unit;
            scanned_ = 0;
            ++number_;
            return decode(raw);
        }
        if (eof_) {
            std::string_view raw(buf_.get() + begin_, end_ - begin_);
            lineOffset_ = bufOffset_ + begin_;
            begin_ = end_;
            done_ = true;
            ++number_;
            return decode(raw);
        }
        scanned_ = end_ - begin_;
        if (encoding_ == Encoding::Utf16le && scanned_ > 0) --scanned_;  // a LF byte whose partner is not read yet
        TRY(refill());
    }
}

}  // namespace regscout::regfile
