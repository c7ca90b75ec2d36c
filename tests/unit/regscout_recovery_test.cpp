// Recovery of dirty hives from transaction logs written here from the format's description: which entries and
// pages count, in what order they land, what base block the hive is read with, and what the log line says.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "regscout/hivefile/marvin32.h"
#include "regscout/hivefile/recovery.h"
#include "support/hivebytes.h"
#include "support/hivelog.h"
#include "support/tempdir.h"

namespace {

namespace hb = testsupport::hivebytes;
using testsupport::hivelog::EncodeEntry;
using testsupport::hivelog::Entry;
using testsupport::hivelog::NewFormatLog;
using testsupport::hivelog::OldFormatLog;
using testsupport::hivelog::Page;

// The size of a bin here. The base block has the same length, so the bin at offset o lies at file
// offset 4096 + o.
constexpr uint32_t kBin = 4096;
constexpr uint64_t kWritten = 0x01D9A1B2C3D4E5F6ull;  // the hive's last-written time, in its first bin too

void put64(std::string& b, size_t at, uint64_t v) {
    hb::Put32(b, at, static_cast<uint32_t>(v));
    hb::Put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

// One bin of one page at offset (from the first bin), its cells all fill.
std::string bin(uint32_t offset, char fill) {
    // The fill covers the whole page first and the 32-byte header is laid over it, so a fill byte
    // can be read anywhere from byte 32 on.
    std::string b(kBin, fill);
    b.replace(0, 4, "hbin");
    hb::Put32(b, 4, offset);
    hb::Put32(b, 8, kBin);
    // Clears the fill from bytes 12 to 31 of the header before the time goes into bytes 20 to 27;
    // in the reverse order the time would be wiped.
    b.replace(12, 20, std::string(20, '\0'));
    put64(b, 20, kWritten);
    return b;
}

// A dirty hive (seq1 5, seq2 4: a write began and did not end) of three one-page bins filled with 'p'.
std::string dirtyPrimary() {
    std::string f(4096, '\0');
    hb::WriteBaseBlock(f, 0x20, 3 * kBin);
    hb::Put32(f, 0x04, 5);
    hb::Put32(f, 0x08, 4);
    put64(f, 0x0C, kWritten);
    // The checksum comes after the sequence numbers and the time because it covers them. A later
    // edit of the base block needs it computed again, unless a failing checksum is what the case
    // wants.
    hb::SetChecksum(f);
    for (uint32_t i = 0; i < 3; ++i) f += bin(i * kBin, 'p');
    return f;
}

// Flips bits in the stored checksum itself, at 0x1FC, and not in what it covers: the other fields
// stay as they were, and an XOR with 0x55 cannot leave the byte unchanged.
void breakChecksum(std::string& primary) { primary[0x1FC] = static_cast<char>(primary[0x1FC] ^ 0x55); }

// 512 bytes of fill at offset, inside a bin.
Page unit(uint32_t offset, char fill) { return {offset, std::string(512, fill)}; }

struct logFile {
    std::string name;
    std::string bytes;  // a folder when directory is set
    bool directory = false;
};

using logList = std::vector<logFile>;

// One row of the table. change runs first and logs gets the changed primary, so a log can be made
// to match the hive or to differ from it. With error set, the test checks the error message and
// ignores the fields after it.
struct recoveryCase {
    const char* name;
    std::function<void(std::string& primary)> change;  // applied to dirtyPrimary()
    std::function<std::vector<logFile>(const std::string& primary)> logs;  // beside the hive
    const char* error;    // a part of the error, when the hive is refused
    const char* warning;  // a part of the warning; "" for none
    uint32_t seq1, seq2;  // the base block's sequence numbers afterwards
    uint32_t binsSize;
    const char* units;    // the fill of each 512-byte unit of the bins read through the runs (spaces ignored)
};

// The table keeps c_str() pointers into this string, so it has to live as long as the table is
// used. It stands for three bins of eight units that no log has changed.
const std::string kUntouched = "pppppppp pppppppp pppppppp";

// The hive's bytes as a reader sees them: the primary with the runs laid over it.
std::string view(std::string file, const regscout::hivefile::Recovery& r) {
    if (file.size() < r.baseBlock.size()) file.resize(r.baseBlock.size(), '\0');
    std::copy(r.baseBlock.begin(), r.baseBlock.end(), file.begin());
    // end holds where the last run stopped. A run may start right there but not before it, so no
    // run can cover the bytes of another.
    uint64_t end = 0;
    for (const auto& run : r.runs) {
        EXPECT_GE(run.fileOffset, end) << "runs overlap or are out of order";
        end = run.fileOffset + run.bytes.size();
        if (file.size() < end) file.resize(end, '\0');
        std::copy(run.bytes.begin(), run.bytes.end(), file.begin() + static_cast<ptrdiff_t>(run.fileOffset));
    }
    return file;
}

std::string unitsOf(const std::string& file, uint32_t binsSize) {
    std::string out;
    // Samples byte 100 of each 512-byte unit, which is past the 32-byte bin header and therefore
    // holds the fill. Three bins give 24 characters; a unit outside the file shows as '-', which
    // no expected string contains.
    for (size_t at = 4096; at < 4096 + size_t{binsSize}; at += 512) {
        out += at + 100 < file.size() ? file[at + 100] : '-';
    }
    return out;
}

std::string withoutSpaces(std::string s) {
    std::erase(s, ' ');
    return s;
}

// An entry is written as sequence number, bins size, flags and pages; the second argument of
// NewFormatLog is the sequence number that the log's own base block carries. The table is built on
// the first call and shared afterwards.
const std::vector<recoveryCase>& cases() {
    static const std::vector<recoveryCase> all = {
        // New format.
        {"a clean hive ignores its logs", [](std::string& p) { hb::Put32(p, 8, 5); hb::SetChecksum(p); },
         [](const std::string& p) {
             // Entry 5 fits the hive's sequence number and would change the second bin. That the
             // bins stay 'p' shows that equal sequence numbers in the hive keep the log from being
             // applied.
             return logList{{"SYSTEM.LOG1", NewFormatLog(p, 5, {{5, 3 * kBin, 0, {{kBin, bin(kBin, 'a')}}}})}};
         },
         nullptr, "", 5, 5, 3 * kBin, kUntouched.c_str()},
        {"no logs: a warning, the primary as it stands", [](std::string&) {},
         [](const std::string&) { return logList{}; },
         nullptr, "no .LOG1, .LOG2 or .LOG file lies beside it", 5, 4, 3 * kBin, kUntouched.c_str()},
        {"valid entries applied in order, a later write over an earlier one", [](std::string&) {},
         [](const std::string& p) {
             // Entry 4 matches the hive's second sequence number. Entry 5 then covers the 'a' of
             // bin 1 with 'c' and replaces 512 bytes at 1024 into bin 2, its third unit:
             // "bbdbbbbb". Both sequence numbers end as that of the last entry applied, 5.
             return logList{{"SYSTEM.LOG1", NewFormatLog(p, 4, {
                 {4, 3 * kBin, 0, {{kBin, bin(kBin, 'a')}, {2 * kBin, bin(2 * kBin, 'b')}}},
                 {5, 3 * kBin, 1, {{kBin, bin(kBin, 'c')}, unit(2 * kBin + 1024, 'd')}}})}};
         },
         nullptr, "", 5, 5, 3 * kBin, "pppppppp cccccccc bbdbbbbb"},
        {"an entry failing its data hash ends the chain", [](std::string&) {},
         [](const std::string& p) {
             std::string log = NewFormatLog(p, 4, {{4, 3 * kBin, 0, {{kBin, bin(kBin, 'a')}}}});
             std::string bad = EncodeEntry({5, 3 * kBin, 0, {{kBin, bin(kBin, 'c')}}});
             // Byte 600 is beyond the entry's 40-byte header, so the header hash still holds and
             // the data hash fails. Entry 6 is sound but comes after the break, and the result
             // stops at entry 4.
             bad[600] = 'x';
             return logList{{"SYSTEM.LOG1", log + bad + EncodeEntry({6, 3 * kBin, 0, {{kBin, bin(kBin, 'e')}}})}};
         },
         nullptr, "", 4, 4, 3 * kBin, "pppppppp aaaaaaaa pppppppp"},
        {"a first entry failing its header hash: nothing to apply", [](std::string&) {},
         [](const std::string& p) {
             std::string log = NewFormatLog(p, 4, {{4, 3 * kBin, 0, {{kBin, bin(kBin, 'a')}}}});
             log[512 + 16] = 0x20;  // the bins size, which the header hash covers
             return logList{{"SYSTEM.LOG1", log}};
         },
         nullptr, "SYSTEM.LOG1: no valid entry (the entry at offset 0x200 fails its header hash)", 5, 4, 3 * kBin,
         kUntouched.c_str()},
        {"an entry hashed with the seed's bytes reversed fails its header hash", [](std::string&) {},
         [](const std::string& p) {
             std::string log = NewFormatLog(p, 4, {{4, 3 * kBin, 0, {{kBin, bin(kBin, 'a')}}}});
             const uint64_t reversed = 0xC5554E7A884DEF82ull;
             // The data hash goes first: it sits at bytes 24 to 31 of the entry, within the 32
             // bytes that the header hash covers. The entry is the last thing in the log, so
             // substr without a length ends where the entry does.
             put64(log, 512 + 24, testsupport::hivelog::Marvin32(std::string_view(log).substr(512 + 40), reversed));
             put64(log, 512 + 32, testsupport::hivelog::Marvin32(std::string_view(log).substr(512, 32), reversed));
             return logList{{"SYSTEM.LOG1", log}};
         },
         nullptr, "SYSTEM.LOG1: no valid entry (the entry at offset 0x200 fails its header hash)", 5, 4, 3 * kBin,
         kUntouched.c_str()},
        {"a log older than the base block: its entries are in the hive already", [](std::string&) {},
         [](const std::string& p) {
             return logList{{"SYSTEM.LOG1", NewFormatLog(p, 2, {
                 {2, 3 * kBin, 0, {{kBin, bin(kBin, 'a')}}}, {3, 3 * kBin, 0, {{kBin, bin(kBin, 'c')}}}})}};
         },
         nullptr, "SYSTEM.LOG1: its entries (sequence numbers 2 to 3) are older than the hive's sequence number 4",
         5, 4, 3 * kBin, kUntouched.c_str()},
        {"a log newer than the base block, growing the hive; its older entries skipped", [](std::string&) {},
         [](const std::string& p) {
             // Entry 3 is passed over as older than 4, which is why no 'z' shows. Entry 5 raises
             // the bins size to four pages and supplies the new bin; entry 6 changes the second
             // unit of that bin, giving "nmnnnnnn".
             return logList{{"SYSTEM.LOG1", NewFormatLog(p, 3, {
                 {3, 3 * kBin, 0, {{kBin, bin(kBin, 'z')}}},
                 {4, 3 * kBin, 0, {{kBin, bin(kBin, 'a')}}},
                 {5, 4 * kBin, 0, {{3 * kBin, bin(3 * kBin, 'n')}}},
                 {6, 4 * kBin, 0, {unit(3 * kBin + 512, 'm')}}})}};
         },
         nullptr, "", 6, 6, 4 * kBin, "pppppppp aaaaaaaa pppppppp nmnnnnnn"},
        {"two logs: the one with the earlier entries first, whatever its name", [](std::string&) {},
         [](const std::string& p) {
             // LOG2 holds 4 and 5, LOG1 holds 6 and 7, so LOG2 goes first. Applied in the order of
             // their names, bin 1 would end up as 'a' and not as "cecccccc".
             return logList{
                 {"SYSTEM.LOG1", NewFormatLog(p, 6, {{6, 3 * kBin, 0, {{kBin, bin(kBin, 'c')}}},
                                                     {7, 3 * kBin, 0, {unit(kBin + 512, 'e')}}})},
                 {"SYSTEM.LOG2", NewFormatLog(p, 4, {{4, 3 * kBin, 0, {{kBin, bin(kBin, 'a')}}},
                                                     {5, 3 * kBin, 0, {{2 * kBin, bin(2 * kBin, 'b')}}}})}};
         },
         nullptr, "", 7, 7, 3 * kBin, "pppppppp cecccccc bbbbbbbb"},
        {"two logs with a gap between them: the second one is left out", [](std::string&) {},
         [](const std::string& p) {
             // LOG1 ends at 4 and LOG2 begins at 6; without entry 5 the state that entry 6 builds
             // on is missing. The result still counts as recovered, with no warning.
             return logList{
                 {"SYSTEM.LOG1", NewFormatLog(p, 4, {{4, 3 * kBin, 0, {{kBin, bin(kBin, 'a')}}}})},
                 {"SYSTEM.LOG2", NewFormatLog(p, 6, {{6, 3 * kBin, 0, {{kBin, bin(kBin, 'c')}}}})}};
         },
         nullptr, "", 4, 4, 3 * kBin, "pppppppp aaaaaaaa pppppppp"},
        {"a sequence gap inside a log: older entries left behind are not applied", [](std::string&) {},
         [](const std::string& p) {
             // The drop from 5 to 2 ends the chain. Entry 6 would be next in number, yet bin 0
             // stays 'p': the log is not searched past the break.
             return logList{{"SYSTEM.LOG1", NewFormatLog(p, 4, {
                 {4, 3 * kBin, 0, {{kBin, bin(kBin, 'a')}}}, {5, 3 * kBin, 0, {{2 * kBin, bin(2 * kBin, 'b')}}},
                 {2, 3 * kBin, 0, {{kBin, bin(kBin, 'z')}}}, {6, 3 * kBin, 0, {{0, bin(0, 'e')}}}})}};
         },
         nullptr, "", 5, 5, 3 * kBin, "pppppppp aaaaaaaa bbbbbbbb"},
        {"a log whose own base block has differing sequence numbers is refused", [](std::string&) {},
         [](const std::string& p) {
             std::string log = NewFormatLog(p, 4, {{4, 3 * kBin, 0, {{kBin, bin(kBin, 'a')}}}});
             hb::Put32(log, 0x08, 3);
             // The checksum is made good again so that the log is refused for its 4 against 3 and
             // not for a failed checksum.
             hb::SetChecksum(log);
             return logList{{"SYSTEM.LOG1", log}};
         },
         nullptr, "SYSTEM.LOG1: its base block's sequence numbers differ", 5, 4, 3 * kBin, kUntouched.c_str()},
        {"a first entry whose number is not the log's own: the log is refused", [](std::string&) {},
         [](const std::string& p) {
             return logList{{"SYSTEM.LOG1", NewFormatLog(p, 3, {{4, 3 * kBin, 0, {{kBin, bin(kBin, 'a')}}}})}};
         },
         nullptr, "its first entry has sequence number 4, its base block 3", 5, 4, 3 * kBin, kUntouched.c_str()},
        {"a page beyond the entry's hive bins: the entry is refused", [](std::string&) {},
         [](const std::string& p) {
             return logList{{"SYSTEM.LOG1", NewFormatLog(p, 4, {{4, 3 * kBin, 0, {{3 * kBin, bin(3 * kBin, 'a')}}}})}};
         },
         nullptr, "has a page outside the hive bins", 5, 4, 3 * kBin, kUntouched.c_str()},
        {"a base block failing its checksum is taken from the log written last", breakChecksum,
         [](const std::string& p) {
             std::string later = p;
             hb::Put32(later, 0x24, 0x88);  // the root cell moved: shows which base block was taken
             // LOG2's base block is the later one, with sequence number 5. Entry 4 in LOG1 is
             // older than that and is not applied, so bin 1 stays 'p' and bin 2 alone changes.
             return logList{
                 {"SYSTEM.LOG1", NewFormatLog(p, 4, {{4, 3 * kBin, 0, {{kBin, bin(kBin, 'a')}}}})},
                 {"SYSTEM.LOG2", NewFormatLog(later, 5, {{5, 3 * kBin, 0, {{2 * kBin, bin(2 * kBin, 'b')}}}})}};
         },
         nullptr, "", 5, 5, 3 * kBin, "pppppppp pppppppp bbbbbbbb"},
        {"a file shorter than a base block takes it from the log", [](std::string& p) { p.resize(2000); },
         [](const std::string&) {  // the log's base block is the whole one
             return logList{{"SYSTEM.LOG1", NewFormatLog(dirtyPrimary(), 4, {{4, 3 * kBin, 0, {
                 {0, bin(0, 'a')}, {kBin, bin(kBin, 'b')}, {2 * kBin, bin(2 * kBin, 'c')}}}})}};
         },
         nullptr, "", 4, 4, 3 * kBin, "aaaaaaaa bbbbbbbb cccccccc"},
        {"a base block failing its checksum and no log: refused", breakChecksum,
         [](const std::string&) { return logList{}; },
         "damaged registry hive: its base block fails its checks (checksum does not match), and no transaction log "
         "gives a sound one (no .LOG1, .LOG2 or .LOG file lies beside it)", "", 0, 0, 0, ""},
        {"a base block failing its checksum and a log whose own fails: refused", breakChecksum,
         [](const std::string& p) {
             std::string log = NewFormatLog(p, 4, {{4, 3 * kBin, 0, {{kBin, bin(kBin, 'a')}}}});
             log[0x30] = 'X';
             return logList{{"SYSTEM.LOG1", log}};
         },
         "SYSTEM.LOG1: its base block: checksum does not match", "", 0, 0, 0, ""},

        // Old format.
        {"an old-format log of the hive's time: its dirty pages applied", [](std::string&) {},
         [](const std::string& p) {
             // The unit at 2 * kBin + 1536 is the fourth of bin 2. OldFormatLog takes no entry
             // numbers; after recovery both sequence numbers are 5, the higher of the hive's two.
             return logList{{"SYSTEM.LOG", OldFormatLog(p, 3 * kBin, {
                 {kBin, bin(kBin, 'a')}, unit(2 * kBin + 3 * 512, 'd')})}};
         },
         nullptr, "", 5, 5, 3 * kBin, "pppppppp aaaaaaaa pppdpppp"},
        {"an old-format log of another time is refused", [](std::string&) {},
         [](const std::string& p) {
             std::string other = p;
             put64(other, 0x0C, kWritten + 1);
             return logList{{"SYSTEM.LOG", OldFormatLog(other, 3 * kBin, {{kBin, bin(kBin, 'a')}})}};
         },
         nullptr, "SYSTEM.LOG: written at another time than the hive", 5, 4, 3 * kBin, kUntouched.c_str()},
        {"an old-format log: a damaged bin ends the pages applied", [](std::string&) {},
         [](const std::string& p) {
             std::string damaged = bin(2 * kBin, 'b');
             // The pages before the damaged bin stay applied, so this recovery succeeds and still
             // carries a warning. The 0x2000 in it is the bin's real position, 2 * kBin.
             hb::Put32(damaged, 4, 0x7000);  // its offset field is not its position
             return logList{{"SYSTEM.LOG", OldFormatLog(p, 3 * kBin, {
                 {kBin, bin(kBin, 'a')}, {2 * kBin, damaged}})}};
         },
         nullptr, "the bin at offset 0x2000 is damaged", 5, 5, 3 * kBin, "pppppppp aaaaaaaa pppppppp"},
        {"an old-format log whose pages are cut short is refused", [](std::string&) {},
         [](const std::string& p) {
             std::string log = OldFormatLog(p, 3 * kBin, {{kBin, bin(kBin, 'a')}});
             // One page is eight 512-byte units. With the last one gone the whole log is refused,
             // not just the missing unit, and bin 1 stays 'p'.
             log.resize(log.size() - 512);
             return logList{{"SYSTEM.LOG", log}};
         },
         nullptr, "SYSTEM.LOG: it marks 8 dirty pages but holds fewer", 5, 4, 3 * kBin, kUntouched.c_str()},
        {"an old-format log gives the base block by the first bin's time", breakChecksum,
         [](const std::string& p) {
             std::string later = p;
             hb::Put32(later, 0x24, 0x88);
             // With the hive's own base block unusable, the log's time is held against the one
             // that bin() put in the first bin. They match, since later keeps kWritten at 0x0C.
             return logList{{"SYSTEM.LOG1", OldFormatLog(later, 3 * kBin, {{2 * kBin, bin(2 * kBin, 'b')}})}};
         },
         nullptr, "", 5, 5, 3 * kBin, "pppppppp pppppppp bbbbbbbb"},
        {"new-format logs that give nothing leave the old-format one to apply", [](std::string&) {},
         [](const std::string& p) {
             // LOG1's entry 1 is older than 4 and gives nothing, so the old-format log has its
             // turn. Its success leaves no warning about LOG1.
             return logList{
                 {"SYSTEM.LOG1", NewFormatLog(p, 1, {{1, 3 * kBin, 0, {{kBin, bin(kBin, 'z')}}}})},
                 {"SYSTEM.LOG", OldFormatLog(p, 3 * kBin, {{kBin, bin(kBin, 'a')}})}};
         },
         nullptr, "", 5, 5, 3 * kBin, "pppppppp aaaaaaaa pppppppp"},

        // Finding the logs.
        {"log names found without regard to case", [](std::string&) {},
         [](const std::string& p) {
             return logList{{"system.Log1", NewFormatLog(p, 4, {{4, 3 * kBin, 0, {{kBin, bin(kBin, 'a')}}}})}};
         },
         nullptr, "", 4, 4, 3 * kBin, "pppppppp aaaaaaaa pppppppp"},
        {"a log that is not a regular file is refused, the next one used", [](std::string&) {},
         [](const std::string& p) {
             return logList{
                 {"SYSTEM.LOG1", "", true},
                 {"SYSTEM.LOG2", NewFormatLog(p, 4, {{4, 3 * kBin, 0, {{kBin, bin(kBin, 'a')}}}})}};
         },
         nullptr, "", 4, 4, 3 * kBin, "pppppppp aaaaaaaa pppppppp"},
        {"a log that is not a regular file is named in the warning", [](std::string&) {},
         [](const std::string&) { return logList{{"SYSTEM.LOG1", "", true}}; },
         nullptr, "SYSTEM.LOG1: ", 5, 4, 3 * kBin, kUntouched.c_str()},
    };
    return all;
}

TEST(RegscoutRecovery, Cases) {
    for (const recoveryCase& c : cases()) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        std::string primary = dirtyPrimary();
        c.change(primary);
        const std::string path = dir.Write("SYSTEM", primary);
        for (const logFile& log : c.logs(primary)) {
            if (log.directory) {
                std::filesystem::create_directories(dir.path() / log.name);
            } else {
                dir.Write(log.name, log.bytes);
            }
        }
        const auto* first = reinterpret_cast<const uint8_t*>(primary.data());
        // Recover gets the path and at most the first 4096 bytes, the base block; the 2000-byte
        // case passes what there is.
        auto got = regscout::hivefile::Recover(path, std::span(first, std::min<size_t>(primary.size(), 4096)));
        if (c.error) {
            ASSERT_FALSE(got.has_value());
            EXPECT_NE(got.error().Message().find(c.error), std::string::npos) << got.error().Message();
            // rfind with position 0 can match at the start alone, which makes it a prefix test.
            EXPECT_EQ(got.error().Message().rfind(path + ": damaged registry hive", 0), 0u) << got.error().Message();
            continue;
        }
        ASSERT_TRUE(got.has_value()) << got.error().Message();
        // An empty string in the table means that no warning may be given, so it is compared
        // exactly; a longer one is a part to look for.
        if (*c.warning) {
            EXPECT_NE(got->warning.find(c.warning), std::string::npos) << got->warning;
            EXPECT_EQ(got->warning.rfind(path + ": ", 0), 0u) << got->warning;
        } else {
            EXPECT_EQ(got->warning, "");
        }
        const std::string seen = view(primary, *got);
        EXPECT_EQ(hb::Get32(seen, 0x04), c.seq1);
        EXPECT_EQ(hb::Get32(seen, 0x08), c.seq2);
        EXPECT_EQ(hb::Get32(seen, 0x28), c.binsSize);
        EXPECT_EQ(hb::Get32(seen, 0x1C), 0u) << "the file type of a primary";
        // Sealing a copy again and comparing shows that the checksum was computed after the last
        // change to the recovered base block.
        std::string resealed = seen.substr(0, 4096);
        hb::SetChecksum(resealed);
        EXPECT_EQ(hb::Get32(seen, 0x1FC), hb::Get32(resealed, 0x1FC)) << "the checksum matches";
        EXPECT_EQ(unitsOf(seen, c.binsSize), withoutSpaces(c.units));
    }
}

// The base block a log supplies is the log's (its root cell), and a recovered one carries the last entry's flag.
TEST(RegscoutRecovery, BaseBlockFromLogAndFlags) {
    testsupport::TempDir dir;
    std::string primary = dirtyPrimary();
    std::string later = primary;
    hb::Put32(later, 0x24, 0x88);
    // Broken after later was copied, so the damage is in the hive alone and its base block has to
    // come from the log.
    breakChecksum(primary);
    const std::string path = dir.Write("SYSTEM", primary);
    dir.Write("SYSTEM.LOG1", NewFormatLog(later, 4, {{4, 3 * kBin, 1, {{kBin, bin(kBin, 'a')}}}}));
    auto got = regscout::hivefile::Recover(path, std::span(reinterpret_cast<const uint8_t*>(primary.data()), 4096));
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    const std::string base(got->baseBlock.begin(), got->baseBlock.end());
    EXPECT_EQ(hb::Get32(base, 0x24), 0x88u);
    // The 1 is the third field of entry 4, carried over to the flags at 0x90.
    EXPECT_EQ(hb::Get32(base, 0x90), 1u);
}

// A log written as the difference of two hive files turns the first into the second, read through the runs.
TEST(RegscoutRecovery, DiffLogReadsAsTheNewerFile) {
    testsupport::TempDir dir;
    std::string before = dirtyPrimary();
    hb::Put32(before, 0x08, 5);
    // Makes before a clean hive, 5 and 5, from which after is copied; MakeDirty runs later and so
    // touches before alone.
    hb::SetChecksum(before);
    std::string after = before;
    // The change at byte 200 of bin 1 and the added fourth bin leave bin 2 the same between them,
    // hence two runs that cannot join into one.
    after.replace(4096 + kBin + 200, 3, "new");
    after += bin(3 * kBin, 'g');
    hb::Put32(after, 0x28, 4 * kBin);
    testsupport::hivelog::MakeDirty(before);
    const std::string path = dir.Write("SOFTWARE", before);
    dir.Write("SOFTWARE.LOG1", testsupport::hivelog::DiffLog(before, after, 5));
    auto got = regscout::hivefile::Recover(path, std::span(reinterpret_cast<const uint8_t*>(before.data()), 4096));
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->runs.size(), 2u) << "only the pages that differ";
    const std::string seen = view(before, *got);
    EXPECT_EQ(seen.substr(4096), after.substr(4096));
    EXPECT_EQ(hb::Get32(seen, 0x28), 4 * kBin);
}

// Marvin32 against published test vectors and against hashes of the log-entry seed computed elsewhere (and seen
// to match entries that Windows wrote), in the reader and in the tests' own log writer alike: a seed taken in the
// wrong byte order fails every row of the second table.
TEST(RegscoutRecovery, Marvin32Vectors) {
    std::string forty;
    for (int i = 0; i < 40; ++i) forty.push_back(static_cast<char>(i));
    // The lengths 0, 1, 3, 4, 7 and 40 cover input with and without a remainder after the
    // four-byte blocks that Marvin32 works in.
    const struct {
        uint64_t seed;
        std::string bytes;
        uint64_t hash;
    } vectors[] = {
        {0x004FB61A001BDBCCull, "", 0x30ED35C100CD3C7Dull},
        {0x004FB61A001BDBCCull, "\xaf", 0x48E73FC77D75DDC1ull},
        {0x004FB61A001BDBCCull, std::string("\xab\x42\x7e\xa8\xd1\x0f\xc7", 7), 0xE11847E4F0678C41ull},
        {0x82EF4D887A4E55C5ull, "", 0xB39EFCA403966E08ull},
        {0x82EF4D887A4E55C5ull, "a", 0x21A013C726F292F4ull},
        {0x82EF4D887A4E55C5ull, "abc", 0xB9CF3DFCA41914F7ull},
        {0x82EF4D887A4E55C5ull, "abcd", 0x20094FB11A6CD086ull},
        {0x82EF4D887A4E55C5ull, "HvLE", 0x914527932CF336DDull},
        {0x82EF4D887A4E55C5ull, forty, 0x2366E1BAB67B6EA3ull},
    };
    EXPECT_EQ(regscout::hivefile::kLogEntrySeed, 0x82EF4D887A4E55C5ull);
    EXPECT_EQ(testsupport::hivelog::kEntrySeed, 0x82EF4D887A4E55C5ull);
    for (const auto& v : vectors) {
        SCOPED_TRACE(::testing::PrintToString(v.bytes));
        const auto* data = reinterpret_cast<const uint8_t*>(v.bytes.data());
        // Reader and log writer are both checked against fixed values and not against each other,
        // so an error they share would still show.
        EXPECT_EQ(regscout::hivefile::Marvin32(std::span(data, v.bytes.size()), v.seed), v.hash);
        EXPECT_EQ(testsupport::hivelog::Marvin32(v.bytes, v.seed), v.hash);
    }
}

}  // namespace
