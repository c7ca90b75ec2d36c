// Writing transaction logs from the format's description.
#include "hivelog.h"

#include <algorithm>
#include <map>

#include "hivebytes.h"

namespace testsupport::hivelog {

namespace hb = hivebytes;

namespace {

// Builds transaction logs in memory as byte strings, in both formats, along with the pages they
// carry. DiffLog passes the result of DiffPages to NewFormatLog, which puts a LogBase block first
// and then appends each entry as EncodeEntry lays it out. OldFormatLog builds its own base block,
// because it keeps the primary's first sequence number instead of taking one from the caller. Page
// offsets count from the first bin, which starts 4096 bytes into the hive file. MakeDirty changes
// the hive alone.
uint32_t rotl(uint32_t v, int n) { return v << n | v >> (32 - n); }

void put64(std::string& b, size_t at, uint64_t v) {
    hb::Put32(b, at, static_cast<uint32_t>(v));
    hb::Put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

std::string padTo512(std::string s) {
    // 512 bytes stay 512, 513 become 1024, and an empty string stays empty.
    s.resize((s.size() + 511) / 512 * 512, '\0');
    return s;
}

}  // namespace

uint64_t Marvin32(std::string_view data, uint64_t seed) {
    uint32_t lo = static_cast<uint32_t>(seed);
    uint32_t hi = static_cast<uint32_t>(seed >> 32);
    auto mix = [&] {
        hi ^= lo;
        lo = rotl(lo, 20) + hi;
        hi = rotl(hi, 9) ^ lo;
        lo = rotl(lo, 27) + hi;
        hi = rotl(hi, 19);
    };
    // Padding with 0x80 and zeros to whole words gives the tail word the format describes.
    std::string padded(data);
    // The 0x80 byte goes in even when data already fills whole words, so 4 bytes hash as two words
    // and empty data still hashes one.
    padded.push_back('\x80');
    padded.resize((padded.size() + 3) / 4 * 4, '\0');
    for (size_t i = 0; i < padded.size(); i += 4) {
        lo += hb::Get32(padded, i);
        mix();
    }
    mix();
    return uint64_t{hi} << 32 | lo;
}

std::string LogBase(const std::string& primary, uint32_t fileType, uint32_t seq) {
    std::string base = primary.substr(0, 512);
    base.resize(512, '\0');
    hb::Put32(base, 0x04, seq);
    hb::Put32(base, 0x08, seq);
    hb::Put32(base, 0x1C, fileType);
    hb::SetChecksum(base);
    return base;
}

std::string EncodeEntry(const Entry& entry) {
    std::string e(40, '\0');
    e.replace(0, 4, "HvLE");
    hb::Put32(e, 8, entry.flags);
    hb::Put32(e, 12, entry.seq);
    hb::Put32(e, 16, entry.binsSize);
    hb::Put32(e, 20, static_cast<uint32_t>(entry.pages.size()));
    for (const Page& p : entry.pages) {
        std::string ref(8, '\0');
        hb::Put32(ref, 0, p.offset);
        hb::Put32(ref, 4, static_cast<uint32_t>(p.bytes.size()));
        e += ref;
    }
    for (const Page& p : entry.pages) e += p.bytes;
    e = padTo512(std::move(e));
    // The order matters: the header hash at 32 covers bytes 0 to 31, which include this size and
    // the body hash at 24, so both must be in place first. The body hash covers the references,
    // pages and padding from byte 40 on.
    hb::Put32(e, 4, static_cast<uint32_t>(e.size()));
    put64(e, 24, Marvin32(std::string_view(e).substr(40), kEntrySeed));
    put64(e, 32, Marvin32(std::string_view(e).substr(0, 32), kEntrySeed));
    return e;
}

std::string NewFormatLog(const std::string& primary, uint32_t logSeq, const std::vector<Entry>& entries) {
    std::string log = LogBase(primary, 6, logSeq);
    for (const Entry& e : entries) log += EncodeEntry(e);
    return log;
}

std::string OldFormatLog(const std::string& primary, uint32_t binsSize, const std::vector<Page>& pages) {
    std::string base = primary.substr(0, 512);
    base.resize(512, '\0');
    hb::Put32(base, 0x1C, 1);
    hb::Put32(base, 0x28, binsSize);
    hb::Put32(base, 0x08, hb::Get32(base, 0x04));  // a log's own copy is always whole
    hb::SetChecksum(base);

    std::map<uint32_t, std::string> units;  // 512-byte unit index -> its bytes, in ascending order
    for (const Page& p : pages) {
        for (size_t at = 0; at < p.bytes.size(); at += 512) {
            // Where pages overlap, the later one replaces the unit. A page at 4096 puts its second
            // 512 bytes in unit 9.
            units[(p.offset + static_cast<uint32_t>(at)) / 512] = p.bytes.substr(at, 512);
        }
    }
    std::string vector = "DIRT" + std::string(binsSize / 512 / 8, '\0');
    for (const auto& [unit, bytes] : units) {
        // One bit for each unit, lowest bit first: unit 9 sets bit 1 of the second byte after
        // "DIRT". Pages have to lie within binsSize, since the vector has room for no more.
        vector[4 + unit / 8] = static_cast<char>(vector[4 + unit / 8] | 1 << (unit % 8));
    }
    std::string log = base + padTo512(vector);
    for (const auto& [unit, bytes] : units) log += bytes;
    return log;
}

void MakeDirty(std::string& hive) {
    // Counting up from seq2 rather than seq1 means that a second call changes nothing further.
    hb::Put32(hive, 0x04, hb::Get32(hive, 0x08) + 1);
    hb::SetChecksum(hive);
}

std::vector<Page> DiffPages(const std::string& before, const std::string& after) {
    std::vector<Page> pages;
    const size_t binsEnd = 4096 + size_t{hb::Get32(after, 0x28)};
    for (size_t at = 4096; at < binsEnd; at += 4096) {
        std::string page = after.substr(at, 4096);
        page.resize(4096, '\0');
        // The size test comes first because compare throws when its start is past the string's
        // end. It also takes in the pages by which the hive has grown.
        if (at >= before.size() || before.compare(at, 4096, page) != 0) {
            pages.push_back({static_cast<uint32_t>(at - 4096), page});
        }
    }
    return pages;
}

std::string DiffLog(const std::string& before, const std::string& after, uint32_t seq) {
    return NewFormatLog(before, seq, {Entry{seq, hb::Get32(after, 0x28), 0, DiffPages(before, after)}});
}

}  // namespace testsupport::hivelog
