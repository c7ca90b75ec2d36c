// The JSON form of Entry and Attributes, and file times to instants.
#include <gtest/gtest.h>

#include <vector>

#include "apimodel/filesystem/entry.h"
#include "filescout/handler/filemetadata.h"

namespace {

using apimodel::filesystem::Attributes;
using apimodel::filesystem::Entry;
using apimodel::filesystem::EntriesJson;
using apimodel::filesystem::Time;
using filescout::handler::TimeFromFileTime;

// Gives the JSON form of one instant. AppendTime adds to the end of the string and writes the
// quotes itself, so the expected texts below carry them too.
std::string timeText(Time t) {
    std::string out;
    apimodel::filesystem::AppendTime(out, t);
    return out;
}

// File times count 100 ns ticks from 1601, and 116444736000000000 of them lead up to 1970. For
// 131864080921234567 the difference is 15419344921234567 ticks, or 1541934492.1234567 s after
// 1970, which is 2018-11-11T11:08:12.1234567Z. Trailing zeros of the fraction are dropped, and a
// whole second has no fraction at all.
TEST(FilescoutEntryJson, FileTimesBecomeRfc3339) {
    struct Case {
        int64_t fileTime;
        const char* text;
    };
    // Neighbouring values check the edges: one tick either side of 1970, and the last tick of year
    // 9999 against the one after it. The pinned result shows nine fraction digits where a real
    // tick has at most seven, so the two can be told apart. INT64_MIN lies some 29,000 years
    // before 1601 and is pinned to the start of year 0.
    const Case cases[] = {
        {0, "\"1601-01-01T00:00:00Z\""},                          // outside a 64-bit nanosecond count
        {116444736000000000, "\"1970-01-01T00:00:00Z\""},
        {116444736000000001, "\"1970-01-01T00:00:00.0000001Z\""},
        {131864080921234567, "\"2018-11-11T11:08:12.1234567Z\""},
        {131864080925000000, "\"2018-11-11T11:08:12.5Z\""},
        {131864080920000000, "\"2018-11-11T11:08:12Z\""},
        {116444735999999999, "\"1969-12-31T23:59:59.9999999Z\""},
        {94354848000000000, "\"1900-01-01T00:00:00Z\""},         // before 1677: still exact
        {2650467743999999999, "\"9999-12-31T23:59:59.9999999Z\""},
        // Beyond what four year digits hold: pinned to the last writable instant.
        {2650467744000000000, "\"9999-12-31T23:59:59.999999999Z\""},
        {INT64_MAX, "\"9999-12-31T23:59:59.999999999Z\""},
        {-1, "\"1600-12-31T23:59:59.9999999Z\""},
        {INT64_MIN, "\"0000-01-01T00:00:00Z\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileTime);
        EXPECT_EQ(timeText(TimeFromFileTime(c.fileTime)), c.text);
    }
}

TEST(FilescoutEntryJson, WritesKeysInOrderAndLeavesOutEmptyOnes) {
    Entry missing{"C:\\missing.txt", false, "windows", std::nullopt};

    // The attributes must be engaged here, because the lines below write through the optional.
    Entry file{"C:\\Windows\\notepad.exe", true, "windows", Attributes{}};
    file.Attributes->SizeInBytes = 254464;
    file.Attributes->Created = TimeFromFileTime(131864080921234567);
    file.Attributes->LastModified = TimeFromFileTime(131864080920000000);
    file.Attributes->LastAccessed = TimeFromFileTime(131864080925000000);
    file.Attributes->FileVersion = "6.3.1.5";
    file.Attributes->ProductVersion = "6.3";

    // A directory, and a time left out (POSIX systems without birth times).
    Entry dir{"%SystemRoot%\\Temp", true, "linux", Attributes{}};
    dir.Attributes->IsDirectory = true;
    // File time 0 is a real instant, 1601, and is written; only the unset Created loses its key.
    dir.Attributes->LastModified = TimeFromFileTime(0);
    dir.Attributes->LastAccessed = TimeFromFileTime(0);

    // With every attribute at its default, sizeInBytes is still written as 0, while isDirectory
    // appears only when true.
    Entry empty{"e", true, "windows", Attributes{}};
    Entry onlyProduct{"p", true, "windows", Attributes{}};
    onlyProduct.Attributes->ProductVersion = "1";

    // The comparison is of the whole text, so a change in key order or spacing fails it as well.
    EXPECT_EQ(EntriesJson(std::vector<Entry>{missing, file, dir, empty, onlyProduct}),
              "[{\"path\":\"C:\\\\missing.txt\",\"exists\":false,\"platform\":\"windows\"},"
              "{\"path\":\"C:\\\\Windows\\\\notepad.exe\",\"exists\":true,\"platform\":\"windows\",\"attributes\":"
              "{\"sizeInBytes\":254464,\"created\":\"2018-11-11T11:08:12.1234567Z\",\"lastModified\":"
              "\"2018-11-11T11:08:12Z\",\"lastAccessed\":\"2018-11-11T11:08:12.5Z\",\"fileVersion\":\"6.3.1.5\","
              "\"productVersion\":\"6.3\"}},"
              "{\"path\":\"%SystemRoot%\\\\Temp\",\"exists\":true,\"platform\":\"linux\",\"attributes\":"
              "{\"isDirectory\":true,\"sizeInBytes\":0,\"lastModified\":\"1601-01-01T00:00:00Z\","
              "\"lastAccessed\":\"1601-01-01T00:00:00Z\"}},"
              "{\"path\":\"e\",\"exists\":true,\"platform\":\"windows\",\"attributes\":{\"sizeInBytes\":0}},"
              "{\"path\":\"p\",\"exists\":true,\"platform\":\"windows\",\"attributes\":{\"sizeInBytes\":0,"
              "\"productVersion\":\"1\"}}]");
}

TEST(FilescoutEntryJson, EscapesTextAndWritesAnUnstartedListAsNull) {
    EXPECT_EQ(EntriesJson({}), "null");
    // The 9 counts bytes, each escape being one. The last, 0xff, can't occur in UTF-8 and comes
    // out as the replacement character U+FFFD.
    Entry odd{std::string("a\"<b>&\n\x01\xff", 9), false, "windows", std::nullopt};
    EXPECT_EQ(EntriesJson(std::vector<Entry>{odd}),
              "[{\"path\":\"a\\\"\\u003cb\\u003e\\u0026\\n\\u0001\\ufffd\",\"exists\":false,\"platform\":\"windows\"}]");
    Entry negative{"n", true, "windows", Attributes{}};
    // The size is signed and is written as it stands, neither clamped to 0 nor left out.
    negative.Attributes->SizeInBytes = -1;
    EXPECT_EQ(EntriesJson(std::vector<Entry>{negative}),
              "[{\"path\":\"n\",\"exists\":true,\"platform\":\"windows\",\"attributes\":{\"sizeInBytes\":-1}}]");
}

}  // namespace
