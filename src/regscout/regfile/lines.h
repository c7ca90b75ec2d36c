// An export's lines, read one at a time from any line start and decoded to UTF-8, holding one line at most.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace regscout::regfile {

enum class Encoding { Utf8, Utf16le };

// Where an export's bytes come from: up to n bytes at offset into buf, fewer only at the end.
using ReadAt = std::function<common::Result<size_t>(uint64_t offset, char* buf, size_t n)>;

// Bytes of one line (a quoted string value is one line) at which a file is refused: a bound on the memory a
// hostile file can take, as large as the whole exports read before.
inline constexpr size_t maxLineBytes = 64u << 20;

// The encoding that the first bytes announce and the offset of the first line. None for UTF-16 big-endian.
std::optional<std::pair<Encoding, uint64_t>> DetectEncoding(std::string_view firstBytes);

class LineReader {
public:
    // Reads from offset, which starts a line; number is the number of the line before it. The buffer starts
    // at firstRead bytes and grows while a section goes on, so that looking at one short line reads little.
    LineReader(ReadAt read, Encoding encoding, uint64_t offset, uint64_t number, std::string fileName,
               size_t firstRead = 64u << 10);

    // The next line, without LF or CR LF, valid until the next call; none after the last. Text after the
    // last line end is a line of its own, empty or not, and an odd last byte of UTF-16 is dropped.
    common::Result<std::optional<std::string_view>> Next();
    uint64_t Number() const { return number_; }  // of the line last given
    bool AtEnd() const { return done_; }          // the line last given ran to the end of the file, no line end
    uint64_t Offset() const { return lineOffset_; }  // where the line last given starts in the file

private:
    common::Status refill();
    std::optional<size_t> findEnd() const;
    std::string_view decode(std::string_view raw);

    ReadAt read_;
    Encoding encoding_;
    std::string fileName_;
    std::unique_ptr<char[]> buf_;
    size_t cap_;
    size_t begin_ = 0, end_ = 0;  // the unread bytes of buf_
    uint64_t bufOffset_;          // file offset of buf_[0]
    uint64_t lineOffset_;
    uint64_t number_;
    size_t scanned_ = 0;  // bytes after begin_ already searched for a line end
    bool eof_ = false, done_ = false, lastReadFull_ = false;
    std::string text_;
};

}  // namespace regscout::regfile
