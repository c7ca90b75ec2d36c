// Version strings from real PE files built with windres, and the checks that keep hostile files harmless.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "filescout/handler/filemetadata.h"
#include "platform/filestat.h"
#include "platform/portable/filekind.h"
#include "platform/portable/pe_version.h"
#include "platform/versioninfo.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using filescout::handler::getVersions;
using filescout::handler::verQueryValueString;
using filescout::handler::verQueryValueTranslations;

std::string fixture(const std::string& name) { return testsupport::ExecutableDir() + "/fixtures/" + name; }

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(fs::path(path), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The version block of an image held in memory, of which only the first size bytes count.
std::optional<std::vector<uint8_t>> portableBlock(const std::vector<uint8_t>& image, size_t size = SIZE_MAX) {
    size = std::min(size, image.size());
    platform::portable::ReadAt read = [&](uint64_t offset, std::span<uint8_t> buf) {
        EXPECT_TRUE(offset <= size && buf.size() <= size - offset) << "read outside the image";
        if (offset > size || buf.size() > size - offset) return false;
        std::memcpy(buf.data(), image.data() + offset, buf.size());
        return true;
    };
    return platform::portable::FindVersionResource(read, size);
}

TEST(FilescoutVersions, ReadsProductAndFileVersionOfTheFirstTranslation) {
    testsupport::TempDir t;
    std::string text = t.Write("plain.txt", "no resources here");
    struct Case {
        std::string path;
        const char* product;
        const char* file;
    };
    const Case cases[] = {
        {fixture("single_pe64.dll"), "1.2 \xce\xb2", "1.2.3.4"},
        {fixture("single_pe32.dll"), "1.2 \xce\xb2", "1.2.3.4"},
        // The first translation has no product version; the second, which has one, is never read.
        {fixture("multi.dll"), "", "7.0.0.1"},
        {fixture("none.dll"), "", ""},
        {text, "", ""},
        {t.str(), "", ""},
        {t.str() + "/missing.dll", "", ""},
        {"NUL", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(c.path.find("fixtures") == std::string::npos || fs::exists(c.path)) << "fixture not built";
        auto [product, file] = getVersions(c.path);
        EXPECT_EQ(product, c.product);
        EXPECT_EQ(file, c.file);
    }
}

TEST(FilescoutVersions, ListsEveryTranslationInOrder) {
    auto block = platform::GetFileVersionInfo(fixture("multi.dll"));
    ASSERT_TRUE(block);
    EXPECT_EQ(verQueryValueTranslations(*block), (std::vector<std::string>{"040704e4", "040904b0"}));
    EXPECT_EQ(verQueryValueString(*block, "040904b0", "ProductVersion"), std::optional<std::string>("9.9"));
    EXPECT_EQ(verQueryValueString(*block, "040704e4", "ProductVersion"), std::nullopt);
    EXPECT_EQ(verQueryValueString(*block, "040704E4", "filedescription"), std::optional<std::string>("Zweite"));
}

// On Windows the block and the lookups come from "version.dll"; the portable reader must agree with it
// byte for byte. (Natively both sides are the portable reader.)
TEST(FilescoutVersions, PortableReaderAgreesWithThePlatform) {
    const char* subBlocks[] = {
        "\\",
        "\\VarFileInfo\\Translation",
        "\\StringFileInfo\\040904b0\\FileVersion",
        "\\stringfileinfo\\040904B0\\PRODUCTVERSION",
        "StringFileInfo\\040904b0\\CompanyName",
        "\\\\StringFileInfo\\\\040904b0\\FileVersion\\",
        "\\StringFileInfo\\040704e4\\FileVersion",
        "\\StringFileInfo\\040904b0\\Missing",
        "\\StringFileInfo\\040904b",
        "\\StringFileInfo",
    };
    for (const char* name : {"single_pe64.dll", "single_pe32.dll", "multi.dll"}) {
        SCOPED_TRACE(name);
        auto block = platform::GetFileVersionInfo(fixture(name));
        auto portable = portableBlock(fileBytes(fixture(name)));
        ASSERT_TRUE(block);
        ASSERT_TRUE(portable);
        size_t rootLength = (*portable)[0] | (*portable)[1] << 8;
        ASSERT_GE(block->size(), rootLength);
        EXPECT_TRUE(std::equal(portable->begin(), portable->begin() + static_cast<std::ptrdiff_t>(rootLength),
                               block->begin()));
        for (const char* sub : subBlocks) {
            SCOPED_TRACE(sub);
            const void *pv = nullptr, *qv = nullptr;
            uint32_t pl = 0, ql = 0;
            bool p = platform::VerQueryValue(*block, sub, &pv, &pl);
            bool q = platform::portable::QueryVersionValue(*block, sub, &qv, &ql);
            ASSERT_EQ(p, q);
            if (!p) continue;
            EXPECT_EQ(static_cast<const uint8_t*>(pv) - block->data(), static_cast<const uint8_t*>(qv) - block->data());
            EXPECT_EQ(pl, ql);
        }
    }
}

// A lookup that answers with a range chosen by the test, inside or around a 16-byte block.
uint8_t backing[48];
std::span<const uint8_t> block16(backing + 16, 16);
ptrdiff_t answerOffset;
uint32_t answerLength;
bool answer(std::span<const uint8_t>, std::string_view, const void** value, uint32_t* length) {
    *value = backing + 16 + answerOffset;
    *length = answerLength;
    return true;
}

TEST(FilescoutVersions, NeverReadsARangeOutsideTheBlock) {
    // Block: translations 0409/04b0 and 0407/04e4, then the UTF-16 text "7.1" and a NUL.
    const uint8_t content[16] = {0x09, 0x04, 0xb0, 0x04, 0x07, 0x04, 0xe4, 0x04, '7', 0, '.', 0, '1', 0, 0, 0};
    std::memcpy(backing + 16, content, 16);
    struct Case {
        const char* name;
        ptrdiff_t offset;
        uint32_t length;
        std::optional<std::vector<std::string>> keys;
        std::optional<std::string> text;  // length/2 UTF-16 units from the same offset
    };
    using Keys = std::vector<std::string>;
    const Case cases[] = {
        {"whole", 0, 8, Keys{"040904b0", "040704e4"}, "\xd0\x89\xd2\xb0\xd0\x87\xd3\xa4"},
        {"empty", 0, 0, Keys{}, ""},
        {"text", 8, 8, Keys{"0037002e", "00310000"}, "7.1"},
        {"last bytes", 12, 4, Keys{"00310000"}, "1"},
        {"before the block", -4, 4, std::nullopt, std::nullopt},
        {"at the end", 16, 0, std::nullopt, std::nullopt},
        {"past the end", 20, 0, std::nullopt, std::nullopt},
        {"too long", 4, 16, std::nullopt, std::nullopt},
        {"not whole entries", 0, 6, std::nullopt, "\xd0\x89\xd2\xb0\xd0\x87"},
        {"length wraps", 8, 0xFFFFFFFCu, std::nullopt, std::nullopt},
        // As a string, 0x80000001 units are 0x100000002 bytes, which 32-bit arithmetic would take for 2.
        {"doubled length wraps", 8, 0x80000002u, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answerOffset = c.offset;
        answerLength = c.length;
        EXPECT_EQ(verQueryValueTranslations(block16, answer), c.keys);
        answerLength = c.length / 2;
        EXPECT_EQ(verQueryValueString(block16, "040904b0", "FileVersion", answer), c.text);
    }
}

TEST(FilescoutVersions, DecodesUtf16UpToTheFirstNul) {
    // "a", U+1F600 as a surrogate pair, an unpaired high surrogate, "b", NUL, "c".
    const uint8_t content[16] = {'a', 0, 0x3d, 0xd8, 0x00, 0xde, 0x00, 0xd8, 'b', 0, 0, 0, 'c', 0, 0, 0};
    std::memcpy(backing + 16, content, 16);
    answerOffset = 0;
    answerLength = 7;
    EXPECT_EQ(verQueryValueString(block16, "k", "n", answer),
              std::optional<std::string>("a\xf0\x9f\x98\x80\xef\xbf\xbd" "b"));
}

// Damaged files: every prefix of a real image and every header byte changed. Nothing may be read outside
// the image or the block, and what is found must lie inside the block.
TEST(FilescoutVersions, DamagedImagesAndBlocksAreReadSafely) {
    std::vector<uint8_t> image = fileBytes(fixture("single_pe64.dll"));
    ASSERT_GT(image.size(), 1024u);
    auto good = portableBlock(image);
    ASSERT_TRUE(good);
    const char* names[] = {"\\VarFileInfo\\Translation", "\\StringFileInfo\\040904b0\\ProductVersion",
                           "\\StringFileInfo\\040904b0\\FileVersion"};
    auto probe = [&](std::span<const uint8_t> block) {
        for (const char* n : names) {
            const void* v = nullptr;
            uint32_t len = 0;
            if (!platform::portable::QueryVersionValue(block, n, &v, &len)) continue;
            auto at = static_cast<const uint8_t*>(v);
            ASSERT_TRUE(at >= block.data() && at <= block.data() + block.size()) << n;
            (void)verQueryValueString(block, "040904b0", "FileVersion", platform::VerQueryValue);
        }
    };
    for (size_t n = 0; n <= good->size(); ++n) probe(std::span<const uint8_t>(good->data(), n));
    for (size_t i = 0; i < good->size(); ++i) {
        for (uint8_t v : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x03}}) {
            std::vector<uint8_t> bad = *good;
            bad[i] = v;
            probe(bad);
        }
    }
    for (size_t n = 0; n < image.size(); n += 7) {
        auto block = portableBlock(image, n);
        if (block) probe(*block);
    }
    // Headers and the resource directory: each byte set to values that break offsets and counts.
    for (size_t i = 0; i < image.size(); ++i) {
        const uint8_t original = image[i];
        for (uint8_t v : {uint8_t{0xFF}, uint8_t{0x80}, uint8_t{0x00}}) {
            image[i] = v;
            auto block = portableBlock(image);
            if (!block) continue;
            ASSERT_LE(block->size(), 0xFFFFu);
            probe(*block);
        }
        image[i] = original;
    }
}

TEST(FilescoutVersions, NodesThatCannotAdvanceEndTheSearch) {
    // Root "VS" whose first child claims a length of 0, then a well-formed sibling after it.
    std::vector<uint8_t> b = {
        40, 0, 0, 0, 1, 0, 'V', 0, 'S', 0, 0, 0,  // root: length 40, no value, key "VS"
        0, 0, 0, 0, 1, 0, 'A', 0, 0, 0, 0, 0,     // child of length 0
        16, 0, 0, 0, 1, 0, 'B', 0, 0, 0, 0, 0, 0, 0, 0, 0,
    };
    const void* v = nullptr;
    uint32_t len = 0;
    EXPECT_FALSE(platform::portable::QueryVersionValue(b, "\\B", &v, &len));
    b[12] = 5;  // shorter than a header
    EXPECT_FALSE(platform::portable::QueryVersionValue(b, "\\B", &v, &len));
    b[12] = 12;  // now the child is whole and B is reachable
    EXPECT_TRUE(platform::portable::QueryVersionValue(b, "\\B", &v, &len));
    // A key without its terminating NUL inside the node is no key.
    std::vector<uint8_t> open = {10, 0, 0, 0, 1, 0, 'V', 0, 'S', 0};
    EXPECT_FALSE(platform::portable::QueryVersionValue(open, "\\", &v, &len));
}

// Which statuses let the version resource be read: a regular file whose data is here, nothing else. On
// POSIX the kind comes from the mode; on Windows from the attribute bits and the path, since a pipe or port
// named in the device namespace, or a reserved device name, may carry the bits of a plain file.
TEST(FilescoutVersions, OnlyRegularFilesWithTheirDataHereAreOpened) {
    using namespace platform::portable;
    struct PosixCase {
        uint32_t mode;
        bool read;
    };
    for (PosixCase c : {PosixCase{ModeRegular | 0644, true}, {ModeFifo | 0600, false}, {ModeCharDevice | 0666, false},
                        {ModeBlockDevice | 0660, false}, {ModeSocket | 0777, false}, {ModeDirectory | 0755, false},
                        {ModeSymlink | 0777, false}, {0, false}}) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(ReadsVersionResource(KindOfMode(c.mode), false), c.read);
    }
    EXPECT_FALSE(ReadsVersionResource(FileKind::Regular, true)) << "data elsewhere would be fetched";

    constexpr uint32_t normal = 0x80, archive = 0x20, readOnly = 0x01, hidden = 0x02;
    struct WinCase {
        const char* path;
        uint32_t attributes;
        bool read;
    };
    const WinCase cases[] = {
        {"C:\\Windows\\System32\\kernel32.dll", archive, true},
        {"C:\\a\\b.exe", normal, true},
        {"C:/a/b.exe", readOnly | hidden | archive, true},
        {"b.exe", archive, true},
        {"C:b.exe", archive, true},
        {"\\\\server\\share\\b.dll", archive, true},
        {"\\\\?\\C:\\a\\b.dll", archive, true},
        {"\\\\.\\C:\\a\\b.dll", archive, true},
        {"\\\\?\\UNC\\server\\share\\b.dll", archive, true},
        {"\\\\?\\Volume{12345678-1234-1234-1234-123456789abc}\\b.dll", archive, true},
        {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3\\Windows\\notepad.exe", archive, true},
        {"\\\\.\\globalroot\\device\\harddiskvolume2\\b.dll", archive, true},
        {"\\\\?\\C:\\a\\con", archive, true},  // the extended form takes every name as it is
        {"C:\\connect.txt", archive, true},
        {"C:\\a\\com10", archive, true},
        {"C:\\Windows", 0x10, false},
        {"C:\\a\\b.exe", archive | 0x40, false},
        {"\\\\.\\pipe\\agent", normal, false},
        {"//./PIPE/agent", normal, false},
        {"\\\\?\\pipe\\agent", normal, false},
        {"\\\\.\\mailslot\\x", normal, false},
        {"\\\\.\\COM1", normal, false},
        {"\\\\.\\C:", normal, false},
        {"\\\\.\\PhysicalDrive0", normal, false},
        {"\\\\?\\GLOBALROOT\\Device\\Null", normal, false},
        {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume2", normal, false},
        {"\\\\?\\GLOBALROOT\\Device\\NamedPipe\\agent", normal, false},
        {"CON", normal, false},
        {"C:\\a\\con.txt", archive, false},
        {"C:\\a\\Com7", archive, false},
        {"C:\\a\\lpt1 .log", archive, false},
        {"C:\\a\\CONOUT$", archive, false},
        {"C:aux", archive, false},
        {"nul", 0, false},
    };
    for (const WinCase& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ReadsVersionResource(KindOfWin32Status(c.attributes, c.path), false), c.read);
    }
}

// The status says what the path is, so that nothing but a regular file is opened for its version.
TEST(FilescoutVersions, StatusTellsARegularFileFromADeviceOrDirectory) {
    testsupport::TempDir tmp;
    std::string file = tmp.Write("plain.bin", "abc");
    EXPECT_EQ(platform::Stat(file)->kind, platform::portable::FileKind::Regular);
    EXPECT_EQ(platform::Stat(tmp.str())->kind, platform::portable::FileKind::Directory);
    EXPECT_EQ(platform::Stat("NUL")->kind, platform::portable::FileKind::Device);
    if (fs::exists("/dev/zero")) {
        EXPECT_EQ(platform::Stat("/dev/zero")->kind, platform::portable::FileKind::Device);
    }
}

}  // namespace
