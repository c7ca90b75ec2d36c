// Reading registry exports: encodings, key and value lines, removals, and errors that name file and line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/inputfile.h"
#include "platform/sysname.h"
#include "regscout/regfile/exportregistry.h"
#include "regscout/regfile/parser.h"
#include "regscout/winreg/valuetext.h"
#include "support/tempdir.h"

namespace {

using namespace regscout;

// Puts a byte-order mark in front and a zero byte after each character, which is right for ASCII
// alone: '[' becomes 5B 00.
std::string utf16le(std::string_view ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// Reads the named values of one key from export text; "-" for a value that is not there or not readable.
std::vector<std::string> read(const std::string& text, const std::string& root, const std::string& key,
                              const std::vector<std::string>& names) {
    // Failures come back in the result as a single string, "error: ..." or "no key", so that a
    // table can expect them beside real values. The name t.reg starts the error messages.
    auto reader = regfile::ReadExport(text, "t.reg");
    if (!reader) return {"error: " + reader.error().Message()};
    model::RegEntry entry{root, key, names};
    if (!(*reader)->IsKeyExists(entry, true)) return {"no key"};
    auto got = (*reader)->FetchKVs(entry, true);
    std::vector<std::string> out;
    // The answers follow the order of names. Because a missing value gives "-", it stays apart
    // from one that is there and holds an empty string.
    for (auto& n : names) out.push_back(got.values[n].Exist ? got.values[n].Data : "-");
    return out;
}

}  // namespace

TEST(RegFile, ReadsEveryEncodingAndLineForm) {
    const std::string v5 = "Windows Registry Editor Version 5.00";
    // Values come back as text: dword:10 is hexadecimal and reads as 16, hex(b) is a little-endian
    // 64-bit number, so 1,0,0,0,0,0,0,0 reads as 1, and the parts of a multi-string are joined by
    // commas. In a REGEDIT4 file hex(2) holds one byte per character (25,53,25,00 is %S%), in
    // version 5 two (25,00,53,00,00,00 is %S).
    struct Case {
        const char* what;
        std::string text;
        std::string key;
        // With no names to ask for, an empty want says that the key exists; a missing key would
        // answer {"no key"}.
        std::vector<std::string> names, want;
    } cases[] = {
        {"utf-16le with bom, crlf", utf16le(v5 + "\r\n\r\n[HKEY_CURRENT_USER\\A]\r\n\"x\"=\"1\"\r\n"), "A", {"x"}, {"1"}},
        {"utf-8 with bom", "\xEF\xBB\xBF" + v5 + "\n[HKEY_CURRENT_USER\\A]\n\"x\"=\"caf\xC3\xA9\"\n", "A", {"x"}, {"caf\xC3\xA9"}},
        {"utf-8 without bom", v5 + "\n[HKEY_CURRENT_USER\\A]\n@=\"d\"\n", "A", {""}, {"d"}},
        {"regedit4 widens narrow hex strings", "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"e\"=hex(2):25,53,25,00\n\"m\"=hex(7):61,00,62,00,00\n",
         "A", {"e", "m"}, {"%S%", "a,b"}},
        {"version 5 keeps hex strings as utf-16", v5 + "\n[HKEY_CURRENT_USER\\A]\n\"e\"=hex(2):25,00,53,00,00,00\n", "A", {"e"}, {"%S"}},
        {"escapes", v5 + "\n[HKEY_CURRENT_USER\\A]\n\"q\\\"\\\\\"=\"a\\\\b\\\"c\"\n", "A", {"q\"\\"}, {"a\\b\"c"}},
        {"blanks around = and comments", v5 + "\n; c\n  [HKEY_CURRENT_USER\\A]  ; c\n\"x\" = dword:10 ; c\n\t; c\n\"y\"=\"s\" ;c\n",
         "A", {"x", "y"}, {"16", "s"}},
        {"continued hex", v5 + "\n[HKEY_CURRENT_USER\\A]\n\"b\"=hex:41,42,\\\n  43,\\\r\n\t44\n\"c\"=hex:\n", "A", {"b", "c"}, {"ABCD", ""}},
        {"case of types and digits", v5 + "\n[HKEY_CURRENT_USER\\A]\n\"d\"=DWORD:FF\n\"b\"=HEX(B):1,0,0,0,0,0,0,0\n", "A", {"d", "b"}, {"255", "1"}},
        {"root name in the file in any case", v5 + "\n[hkey_current_user\\A]\n\"x\"=\"1\"\n", "A", {"x"}, {"1"}},
        {"names compare without case", v5 + "\n[HKEY_CURRENT_USER\\Soft\\App]\n\"Name\"=\"1\"\n", "soft/APP", {"NAME", "name"}, {"1", "1"}},
        {"later value wins", v5 + "\n[HKEY_CURRENT_USER\\A]\n\"x\"=\"1\"\n[HKEY_CURRENT_USER\\a]\n\"X\"=\"2\"\n", "A", {"x"}, {"2"}},
        {"value removal", v5 + "\n[HKEY_CURRENT_USER\\A]\n\"x\"=\"1\"\n\"y\"=\"2\"\n\"X\"=-\n", "A", {"x", "y"}, {"-", "2"}},
        {"key removal takes the subtree", v5 + "\n[HKEY_CURRENT_USER\\A\\B\\C]\n[-HKEY_CURRENT_USER\\A\\B]\n\"z\"=\"ignored\"\n",
         "A/B/C", {}, {"no key"}},
        {"key removal leaves the parent", v5 + "\n[HKEY_CURRENT_USER\\A\\B]\n[-HKEY_CURRENT_USER\\A\\B]\n", "A", {}, {}},
        {"removing a missing key", v5 + "\n[-HKEY_CURRENT_USER\\Nope]\n[HKEY_CURRENT_USER\\A]\n", "A", {}, {}},
        {"parents made implicitly", v5 + "\n[HKEY_CURRENT_USER\\P\\Q\\R]\n", "P/Q", {}, {}},
        {"removed then made again is empty", v5 + "\n[HKEY_CURRENT_USER\\A]\n\"x\"=\"1\"\n[-HKEY_CURRENT_USER\\A]\n[HKEY_CURRENT_USER\\A]\n",
         "A", {"x"}, {"-"}},
        {"bracket inside a key name", v5 + "\n[HKEY_CURRENT_USER\\a]b]\n\"x\"=\"1\"\n", "a]b", {"x"}, {"1"}},
        {"values on the root", v5 + "\n[HKEY_CURRENT_USER]\n\"x\"=\"1\"\n", "", {"x"}, {"1"}},
        {"root values across sections", v5 + "\n[HKEY_CURRENT_USER]\n\"x\"=\"1\"\n[HKEY_CURRENT_USER\\A]\n[hkey_current_user]\n\"y\"=\"2\"\n",
         "", {"x", "y"}, {"1", "2"}},
        // What a later [key] or [-key] line does to an earlier one, as a tree read line by line would show it.
        {"sections of a key apart", v5 + "\n[HKEY_CURRENT_USER\\A]\n\"x\"=\"1\"\n[HKEY_CURRENT_USER\\B]\n\"x\"=\"9\"\n"
         "[HKEY_CURRENT_USER\\A]\n\"y\"=\"2\"\n", "A", {"x", "y"}, {"1", "2"}},
        {"removal splits a key's sections", v5 + "\n[HKEY_CURRENT_USER\\A]\n\"x\"=\"1\"\n[-HKEY_CURRENT_USER\\A]\n[HKEY_CURRENT_USER\\A]\n\"y\"=\"2\"\n",
         "A", {"x", "y"}, {"-", "2"}},
        {"parent removed, child made again", v5 + "\n[HKEY_CURRENT_USER\\A\\B]\n\"x\"=\"1\"\n[-HKEY_CURRENT_USER\\A]\n[HKEY_CURRENT_USER\\A\\B\\C]\n",
         "A/B", {"x"}, {"-"}},
        {"parent removed in another case", v5 + "\n[HKEY_CURRENT_USER\\A\\b]\n[-HKEY_CURRENT_USER\\a\\B]\n", "A/B", {}, {"no key"}},
        {"parent made again only by a deeper key", v5 + "\n[HKEY_CURRENT_USER\\A\\B]\n[-HKEY_CURRENT_USER\\A]\n[HKEY_CURRENT_USER\\A\\B\\C\\D]\n",
         "A/B", {}, {}},
        {"removing a child keeps the parent's values", v5 + "\n[HKEY_CURRENT_USER\\A]\n\"x\"=\"1\"\n[HKEY_CURRENT_USER\\A\\B]\n"
         "[-HKEY_CURRENT_USER\\A\\B]\n", "A", {"x"}, {"1"}},
        {"removing a deeper key keeps this one", v5 + "\n[HKEY_CURRENT_USER\\A\\B]\n[-HKEY_CURRENT_USER\\A\\B\\C\\D]\n", "A/B", {}, {}},
        {"removing a name's prefix keeps it", v5 + "\n[HKEY_CURRENT_USER\\AB]\n\"x\"=\"1\"\n[-HKEY_CURRENT_USER\\A]\n", "AB", {"x"}, {"1"}},
        {"a child removed leaves the key it made", v5 + "\n[HKEY_CURRENT_USER\\P\\Q]\n[-HKEY_CURRENT_USER\\P\\Q]\n", "P", {}, {}},
        {"a key named after its child", v5 + "\n[HKEY_CURRENT_USER\\A\\B]\n[HKEY_CURRENT_USER\\A]\n\"x\"=\"1\"\n", "A", {"x"}, {"1"}},
        {"same path under another root", v5 + "\n[HKEY_USERS\\A]\n\"x\"=\"1\"\n", "A", {"x"}, {"no key"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The root is fixed, so the last row, whose key lies under HKEY_USERS, expects "no key".
        EXPECT_EQ(read(c.text, "HKEY_CURRENT_USER", c.key, c.names), c.want);
    }
}

TEST(RegFile, MalformedExportsNameFileAndLine) {
    const std::string h = "Windows Registry Editor Version 5.00\n";
    struct Case { std::string text, want; } cases[] = {
        {"", "t.reg:1: not a registry export"},
        {"Windows Registry Editor Version 4.00\n", "t.reg:1: not a registry export"},
        {"\xFE\xFF\0W", "t.reg:1: UTF-16 big-endian exports are not supported"},
        {h + "\"x\"=\"1\"\n", "t.reg:2: value line before the first [key] line"},
        {h + "\n[HKEY_CURRENT_USER\\A\n", "t.reg:3: key line without \"]\""},
        {h + "[HKEY_CURRENT_USER\\A] x\n", "t.reg:2: unexpected text after \"]\""},
        {h + "[HKLM\\SOFTWARE]\n", "t.reg:2: unknown root key \"HKLM\""},
        {h + "[]\n", "t.reg:2: unknown root key \"\""},
        {h + "[HKEY_CURRENT_USER\\\\A]\n", "t.reg:2: empty key name in path"},
        {h + "[HKEY_CURRENT_USER\\A\\]\n", "t.reg:2: empty key name in path"},
        {h + "[-HKEY_CURRENT_USER]\n", "t.reg:2: a root key cannot be removed"},
        {h + "[HKEY_CURRENT_USER\\" + std::string(256, 'k') + "]\n", "t.reg:2: key name longer than 255 characters"},
        {h + "junk\n", "t.reg:2: expected a [key] line or a value line"},
        {h + "[HKEY_CURRENT_USER\\A]\n\"x\"\n", "t.reg:3: expected \"=\" after the value name"},
        {h + "[HKEY_CURRENT_USER\\A]\n\"x=\"1\"\n", "t.reg:3: expected \"=\" after the value name"},
        {h + "[HKEY_CURRENT_USER\\A]\n\"x\"=\"1\n", "t.reg:3: unterminated string"},
        {h + "[HKEY_CURRENT_USER\\A]\n\"x\"=\"1\" 2\n", "t.reg:3: unexpected text after the string"},
        {h + "[HKEY_CURRENT_USER\\A]\n\"x\"=dword:\n", "t.reg:3: dword value without hex digits"},
        {h + "[HKEY_CURRENT_USER\\A]\n\"x\"=dword:123456789\n", "t.reg:3: dword value longer than 8 hex digits"},
        {h + "[HKEY_CURRENT_USER\\A]\n\"x\"=dword:12g\n", "t.reg:3: unexpected text after the dword value"},
        {h + "[HKEY_CURRENT_USER\\A]\n\"x\"=hex:4x\n", "t.reg:3: expected \",\" between hex bytes"},
        {h + "[HKEY_CURRENT_USER\\A]\n\"x\"=hex:41,,42\n", "t.reg:3: invalid hex byte"},
        {h + "[HKEY_CURRENT_USER\\A]\n\"x\"=hex:41,\\", "t.reg:3: hex data continued past the end of the file"},
        // Cut right after the line that continues: its line end, and blanks at most, follow.
        {h + "[HKEY_CURRENT_USER\\A]\n\"x\"=hex:41,\\\n", "t.reg:3: hex data continued past the end of the file"},
        {h + "[HKEY_CURRENT_USER\\A]\n\"x\"=hex:41,\\\r\n  ", "t.reg:3: hex data continued past the end of the file"},
        {utf16le(h + "[HKEY_CURRENT_USER\\A]\r\n\"x\"=hex:41,42,\\\r\n  43,\\\r\n"),
         "t.reg:4: hex data continued past the end of the file"},
        {h + "[HKEY_CURRENT_USER\\A]\n\"x\"=hex:41,\\\n  42,zz\n", "t.reg:4: invalid hex byte"},
        {h + "[HKEY_CURRENT_USER\\A]\n\"x\"=hex:41,\\ 42\n", "t.reg:3: unexpected text after \"\\\""},
        {h + "[HKEY_CURRENT_USER\\A]\n\"x\"=hex():00\n", "t.reg:3: expected hex(<type>): with a hex type number"},
        {h + "[HKEY_CURRENT_USER\\A]\n\"x\"=hex(123456789):00\n", "t.reg:3: value type longer than 8 hex digits"},
        {h + "[HKEY_CURRENT_USER\\A]\n\"x\"=hex(2)00\n", "t.reg:3: expected hex(<type>): with a hex type number"},
        {h + "[HKEY_CURRENT_USER\\A]\n\"x\"=str:1\n", "t.reg:3: unknown value type"},
        {h + "[HKEY_CURRENT_USER\\A]\n\"x\"=-1\n", "t.reg:3: unexpected text after \"-\""},
        {h + "[HKEY_CURRENT_USER\\A]\n\"x\"=\n", "t.reg:3: unknown value type"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = regfile::ReadExport(c.text, "t.reg");
        ASSERT_FALSE(got);
        // want holds the start of the message, so the comparison covers its length alone. A
        // message shorter than want fails too, as substr stops at the message's end.
        EXPECT_EQ(got.error().Message().substr(0, c.want.size()), c.want);
    }
}

TEST(RegFile, HostileInputIsBoundedAndNeverCrashes) {
    const std::string h = "Windows Registry Editor Version 5.00\n";
    std::string deep = h + "[HKEY_CURRENT_USER";
    // One level more than the limit of 512, counted below the root key.
    for (int i = 0; i < 513; ++i) deep += "\\k";
    deep += "]\n";
    auto got = regfile::ReadExport(deep, "deep.reg");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "deep.reg:2: key path deeper than 512 levels");

    // A line is held whole while it is read: one without end is refused at the bound.
    std::string endless = h + "[HKEY_CURRENT_USER\\A]\n\"x\"=\"" + std::string(regfile::maxLineBytes, 'x');
    // The value name and opening quote plus maxLineBytes characters put the line over the bound.
    // It also lacks a closing quote, but the bound has to be what is reported. The text is moved
    // in, which spares a copy of some 64 MiB.
    got = regfile::ReadExport(std::move(endless), "long.reg");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "long.reg:3: a line of 67108864 bytes or more");

    // Every prefix of a valid export either parses or fails with a located error.
    std::string valid = h + "[HKEY_CURRENT_USER\\A]\n\"x\"=hex(7):61,00,\\\n 00,00\n\"y\"=\"a\\\\b\"\n@=dword:1\n";
    // n runs from the empty text to the whole one, so the cuts fall inside the header, an escape
    // and the continued hex data as well.
    for (size_t n = 0; n <= valid.size(); ++n) {
        auto r = regfile::ReadExport(valid.substr(0, n), "p.reg");
        if (!r) {
            EXPECT_EQ(r.error().Message().rfind("p.reg:", 0), 0u) << n;
        }
    }
    // Random bytes after a valid header: no crash, and any error is located.
    uint32_t seed = 12345;
    for (int round = 0; round < 200; ++round) {
        std::string text = h;
        for (int i = 0; i < 200; ++i) {
            seed = seed * 1103515245 + 12345;
            const char alphabet[] = "[]\\\"=@-:,;hexdwor()0123456789abf \n\r\t\xFF";
            // The upper bits are used because the low bits of such a generator repeat after a
            // short cycle; the -1 leaves out the literal's closing zero.
            text += alphabet[(seed >> 16) % (sizeof alphabet - 1)];
        }
        auto r = regfile::ReadExport(text, "r.reg");
        if (!r) {
            EXPECT_EQ(r.error().Message().rfind("r.reg:", 0), 0u);
        }
    }
    // An odd UTF-16 byte count and unpaired surrogates decode without harm.
    std::string odd = utf16le(h + "[HKEY_CURRENT_USER\\A]\n\"x\"=\"") + std::string("\x00\xD8", 2) +
                      utf16le("\"\n").substr(2) + "\x41";
    // odd holds the unit 0xD800, a high surrogate with no partner, followed by the closing quote.
    // substr(2) dropped the second byte-order mark, and the final 0x41 is half a UTF-16 unit. The
    // surrogate reads as U+FFFD, whose UTF-8 form is EF BF BD.
    auto r = regfile::ReadExport(odd, "odd.reg");
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ((*r)->FetchKVs({"HKEY_CURRENT_USER", "A", {"x"}}, true).values["x"].Data, "\xEF\xBF\xBD");
}

TEST(RegFile, LoadingNamesTheFile) {
    testsupport::TempDir dir;
    auto missing = regfile::LoadExport((dir.path() / "missing.reg").string());
    ASSERT_FALSE(missing);
    // The text after the path depends on the system, so just the path and the colon are compared.
    EXPECT_EQ(missing.error().Message().rfind((dir.path() / "missing.reg").string() + ": ", 0), 0u)
        << missing.error().Message();

    std::string bad = dir.Write("bad.reg", "Windows Registry Editor Version 5.00\n\n[HKEY_USERS\\x]\nnonsense\n");
    auto parsed = regfile::LoadExport(bad);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().Message(), bad + ":4: expected a [key] line or a value line");

    // The path exists and can be named, but it is a folder: loading has to fail and not give an
    // empty registry.
    auto isDir = regfile::LoadExport(dir.str());
    EXPECT_FALSE(isDir);

    std::string good = dir.Write("good.reg", "REGEDIT4\r\n\r\n[HKEY_USERS\\x]\r\n\"v\"=dword:00000001\r\n");
    auto loaded = regfile::LoadExport(good);
    ASSERT_TRUE(loaded) << loaded.error().Message();
    EXPECT_EQ((*loaded)->FetchKVs({"HKEY_USERS", "x", {"v"}}, true).values["v"].Data, "1");
}

// A REGEDIT4 file is written in the system's ANSI code page by the registry editor and in UTF-8 by newer
// tools: each text (a key path, a value name, a string, hex(2)/hex(7) data) that is valid UTF-8 is read as
// UTF-8, any other as Windows-1252. Version 5 files are Unicode throughout.
TEST(RegFile, Regedit4TextIsUtf8OrElseWindows1252) {
    const std::string e = "\xC3\xA9";  // é in UTF-8
    // In the third row C3 A9 would be valid UTF-8 but the E9 after it is not, so the whole string
    // is read as Windows-1252 and C3 and A9 become two characters. E0 80 80 spells a small number
    // in three bytes, which UTF-8 forbids, and likewise becomes three characters.
    struct Case {
        const char* what;
        std::string header, key, line;  // line: the value "v" (or a value asked for as "n" + e)
        std::string want;
    } cases[] = {
        {"string in windows-1252", "REGEDIT4", "A", "\"v\"=\"caf\xE9\"", "caf" + e},
        {"string in utf-8", "REGEDIT4", "A", "\"v\"=\"caf" + e + "\"", "caf" + e},
        {"string that is not utf-8 as a whole", "REGEDIT4", "A", "\"v\"=\"" + e + "\xE9\"", "\xC3\x83\xC2\xA9" + e},
        {"the bytes 0x80 to 0x9f", "REGEDIT4", "A", "\"v\"=\"\x80\x8A\x9F\"", "\xE2\x82\xAC\xC5\xA0\xC5\xB8"},
        {"a byte 1252 leaves undefined", "REGEDIT4", "A", "\"v\"=\"\x81\"", "\xC2\x81"},
        {"an overlong form is not utf-8", "REGEDIT4", "A", "\"v\"=\"\xE0\x80\x80\"", "\xC3\xA0\xE2\x82\xAC\xE2\x82\xAC"},
        {"U+0800, the first character of three bytes", "REGEDIT4", "A", "\"v\"=\"\xE0\xA0\x80\"", "\xE0\xA0\x80"},
        {"U+07FF, the last of two", "REGEDIT4", "A", "\"v\"=\"\xDF\xBF\"", "\xDF\xBF"},
        {"expand string in windows-1252", "REGEDIT4", "A", "\"v\"=hex(2):63,61,66,e9,00", "caf" + e},
        {"expand string in utf-8", "REGEDIT4", "A", "\"v\"=hex(2):63,61,66,c3,a9,00", "caf" + e},
        {"multi-string in windows-1252", "REGEDIT4", "A", "\"v\"=hex(7):61,00,e9,00,00", "a," + e},
        {"value name in windows-1252", "REGEDIT4", "A", "\"n\xE9\"=\"1\"", "1"},
        {"key name in windows-1252", "REGEDIT4", "caf\xE9", "\"v\"=\"1\"", "1"},
        {"version 5 keeps utf-8 only", "Windows Registry Editor Version 5.00", "A", "\"v\"=\"caf\xE9\"", "caf\xEF\xBF\xBD"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = c.header + "\r\n\r\n[HKEY_CURRENT_USER\\" + c.key + "]\r\n" + c.line + "\r\n";
        // c.line[1] is the first character of the value name. An 'n' there marks the row whose
        // name ends in E9, so it is asked for in UTF-8; a key other than "A" is asked for as "caf"
        // + e for the same reason.
        EXPECT_EQ(read(text, "HKEY_CURRENT_USER", c.key == "A" ? "A" : "caf" + e, {c.line[1] == 'n' ? "n" + e : "v"}),
                  std::vector<std::string>{c.want});
    }
}

TEST(RegFile, EscapesThatExportersWrite) {
    // Registry tools write a backslash, a quote, a line feed and a carriage return this way; nothing else.
    struct Case { std::string escaped, want; } cases[] = {
        {R"(a\\b)", "a\\b"}, {R"(\"q\")", "\"q\""}, {R"(one\ntwo)", "one\ntwo"}, {R"(a\r\nb)", "a\r\nb"},
        {R"(\\n)", "\\n"}, {R"(\\\n)", "\\\n"}, {"tab\there", "tab\there"},
        {R"(a\tb)", "t.reg:3: unknown escape \"\\t\" in string"}, {R"(a\0b)", "t.reg:3: unknown escape \"\\0\" in string"},
        {R"(a\xb)", "t.reg:3: unknown escape \"\\x\" in string"}, {R"(a\)", "t.reg:3: unterminated string"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.escaped);
        std::string text = "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"v\"=\"" + c.escaped + "\"\n";
        auto got = read(text, "HKEY_CURRENT_USER", "A", {"v"});
        // A want that starts with "t.reg:" is an error, and read() puts "error: " before those
        // messages.
        EXPECT_EQ(got, std::vector<std::string>{c.want.starts_with("t.reg:") ? "error: " + c.want : c.want});
    }
    // Names take the same escapes.
    EXPECT_EQ(read("Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"n\\nm\"=\"1\"\n", "HKEY_CURRENT_USER",
                   "A", {"n\nm"}),
              std::vector<std::string>{"1"});
}

namespace {

// The answer a whole-file tree gives, in the form read() gives.
std::vector<std::string> readTree(const regfile::Hive& hive, const model::RegEntry& entry) {
    std::vector<std::string> levels;
    // Splits the key at slashes: for "a/B" start goes 0, 2, 4 and stops past the size of 3, giving
    // "a" and "B". An empty key gives no levels, which stands for the root itself.
    for (size_t start = 0; start <= entry.Key.size() && !entry.Key.empty();) {
        // find gives npos after the last slash; min turns that into the key's end.
        size_t end = std::min(entry.Key.find('/', start), entry.Key.size());
        levels.push_back(entry.Key.substr(start, end - start));
        start = end + 1;
    }
    const regfile::HiveKey* key = hive.Find(entry.Root, levels);
    if (!key) return {"no key"};
    std::vector<std::string> out;
    for (auto& n : entry.Values) {
        const regfile::HiveValue* v = key->FindValue(n);
        // A value that is absent and one that has no text form both end as nullopt and read as
        // "-", as in read().
        auto text = v ? winreg::ValueText(v->type, v->bytes) : std::nullopt;
        out.push_back(text ? *text : "-");
    }
    return out;
}

// Gives the same "no key" and "-" marks as readTree, so that the two results can be compared as
// plain vectors.
std::vector<std::string> readIndexed(regfile::ExportRegistry& reader, const model::RegEntry& entry) {
    if (!reader.IsKeyExists(entry, true)) return {"no key"};
    auto got = reader.FetchKVs(entry, true);
    std::vector<std::string> out;
    for (auto& n : entry.Values) out.push_back(got.values[n].Exist ? got.values[n].Data : "-");
    return out;
}

// An export of some megabytes in no tree order: few names, so that paths meet, parents are made by their
// children, keys are removed and made again, and lines of every length cross the reader's buffer ends.
std::string scrambledExport(std::vector<model::RegEntry>& asked) {
    // The fixed start makes the export the same on every run. next(n) gives 0 to n - 1, and its
    // calls share this state, so a call added or moved changes the text that follows.
    uint32_t seed = 7;
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245 + 12345;
        return (seed >> 8) % n;
    };
    // Five names at up to four levels make 780 paths, 1560 under the two roots, so 6000 sections
    // meet often.
    const char* names[] = {"a", "B", "c\xC3\xA9", "d d", "E"};
    const char* roots[] = {"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"};
    std::string text = "Windows Registry Editor Version 5.00\r\n";
    for (int section = 0; section < 6000; ++section) {
        std::string root = roots[next(2)], path;
        for (uint32_t depth = 1 + next(4); depth > 0; --depth) path += std::string(path.empty() ? "" : "\\") + names[next(5)];
        // About one section in eight removes its key; the value lines that follow it then belong
        // to no key and must be passed over.
        bool remove = next(8) == 0;
        text += std::string(next(3) == 0 ? "\r\n; note\r\n" : "\r\n") + "[" + (remove ? "-" : "") + root + "\\" + path + "]\r\n";
        std::string key = path;
        std::replace(key.begin(), key.end(), '\\', '/');
        // Removed keys are asked for too. "V1" stands in the file as "v1", which tests that names
        // compare without case, and "" asks for the default value, written as @.
        asked.push_back({root, key, {"v0", "V1", "v2", "v3", ""}});
        for (uint32_t values = next(4); values > 0; --values) {
            std::string name = next(6) == 0 ? "@" : "\"v" + std::to_string(next(4)) + "\"";
            switch (next(4)) {
                case 0: text += name + "=-\r\n"; break;
                case 1: text += name + "=dword:" + std::to_string(next(99999)) + "\r\n"; break;
                // About one of these strings in forty has 300000 characters or more. next(9)
                // varies that length, so the lines after it fall at differing offsets.
                case 2: text += name + "=\"" + std::string(next(40) == 0 ? 300000 + next(9) : next(90), 'x') + "\\n\"\r\n"; break;
                default:
                    text += name + "=hex(7):";
                    // Each byte ends in a comma because the four zero bytes follow. A break comes
                    // where b is a multiple of 25: 199 bytes break seven times and fill eight
                    // lines.
                    for (uint32_t b = next(200); b > 0; --b) text += b % 25 == 0 ? "61,\\\r\n  " : "62,";
                    text += "00,00,00,00\r\n";
            }
        }
    }
    return text;
}

// With a byte-order mark; the text holds one- and two-byte sequences only.
std::string toUtf16le(const std::string& utf8) {
    std::string out = "\xFF\xFE";
    for (size_t i = 0; i < utf8.size(); ++i) {
        unsigned c = static_cast<unsigned char>(utf8[i]);
        // Joins a two-byte sequence: for C3 A9, 0x03 << 6 | 0x29 gives 0xE9, written as E9 00. The
        // ++i steps over the second byte.
        if (c >= 0xC0) c = (c & 0x1F) << 6 | (static_cast<unsigned char>(utf8[++i]) & 0x3F);
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

}  // namespace

TEST(RegFile, IndexedFileAnswersAsTheWholeTree) {
    std::vector<model::RegEntry> asked;
    std::string text = scrambledExport(asked);
    // The tree parsed whole in memory is the reference, and the reader that LoadExport gives is
    // held against it key by key. One tree serves both encodings, since the two files hold the
    // same text.
    auto tree = regfile::ParseExport(text, "s.reg");
    ASSERT_TRUE(tree) << tree.error().Message();
    testsupport::TempDir dir;
    for (const std::string& bytes : {text, toUtf16le(text)}) {
        SCOPED_TRACE(bytes.size());
        auto reader = regfile::LoadExport(dir.Write("s.reg", bytes));
        ASSERT_TRUE(reader) << reader.error().Message();
        size_t existing = 0;
        for (size_t i = 0; i < asked.size(); ++i) {
            // Each key alone, and again at once, as a request that names a key twice asks it.
            auto want = readTree(*tree, asked[i]);
            existing += want != std::vector<std::string>{"no key"};
            ASSERT_EQ(readIndexed(**reader, asked[i]), want) << asked[i].FullPath();
            ASSERT_EQ(readIndexed(**reader, asked[i]), want) << asked[i].FullPath();
        }
        EXPECT_GT(existing, asked.size() / 4);  // the case is not all missing keys
        // Reading alone must not look like a change of the file.
        EXPECT_FALSE((*reader)->SourceFault());
    }
}

TEST(RegFile, FileChangedAfterStartUpGivesAnError) {
    testsupport::TempDir dir;
    const std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_USERS\\x]\n\"v\"=\"old\"\n[HKEY_USERS\\y]\n";
    // The new line has the same 14 characters, so the file stays at 78 bytes and its size cannot
    // give the change away.
    const std::string otherKeys = std::string(text).replace(text.find("[HKEY_USERS\\x]"), 14, "[HKEY_USERS\\z]");
    // A whole second, set through the same call that sets it back, so that it comes back exactly.
    const auto indexedTime =
        std::chrono::floor<std::chrono::seconds>(std::filesystem::file_time_type::clock::now()) - std::chrono::minutes(1);
    struct Case {
        const char* what;
        std::string replacement;  // written over the file after it is indexed
        bool sameTime;            // its last-write time is set back as it was
        std::string why;
    } cases[] = {
        {"appended to", text + "\"w\"=\"new\"\n", false, "size 78 bytes, now 88"},
        {"cut short", text.substr(0, 30), false, "size 78 bytes, now 30"},
        {"same size, other keys", otherKeys, false, "last-write time differs"},
        {"same size and time, other keys", otherKeys, true, "change time differs"},
    };
    // The expected messages spell out sizes: 78 plus the 10 bytes of the added line make 88.
    ASSERT_EQ(text.size(), 78u);
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir.Write("c.reg", text);
        // Set before indexing, so the reader's stamp holds this time and the sameTime row can put
        // it back.
        std::filesystem::last_write_time(path, indexedTime);
        auto reader = regfile::LoadExport(path);
        ASSERT_TRUE(reader) << reader.error().Message();
        EXPECT_FALSE((*reader)->SourceFault());
        // Opens the file anew at each call, so the stamp is that of the moment.
        auto stamp = [&] { return platform::InputFile::Open(path)->Stamp().value(); };
        const platform::FileStamp indexed = stamp();
        // Where the change time's clock is coarse, the rewrite is repeated until that time moves.
        for (int i = 0; i < 1000 && stamp().changeTime == indexed.changeTime; ++i) {
            {
                // Opening with in as well keeps the file and overwrites it from the start instead
                // of truncating it. The inner block closes the stream, so the bytes are written
                // before the size and time are set.
                std::ofstream out(path, std::ios::binary | std::ios::in);
                out << c.replacement;
            }
            // A shorter text written in place leaves the old tail behind; this cuts it off.
            if (c.replacement.size() < text.size()) std::filesystem::resize_file(path, c.replacement.size());
            // A later write time even where the file system keeps coarse times, or the time it had.
            std::filesystem::last_write_time(path, c.sameTime ? indexedTime : indexedTime + std::chrono::seconds(10));
            if (i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        (*reader)->IsKeyExists({"HKEY_USERS", "x", {"v"}}, true);
        (*reader)->FetchKVs({"HKEY_USERS", "x", {"v"}}, true);
        // The results of the two calls above are not looked at: the reader notes the change while
        // answering and hands it out through SourceFault.
        common::Error fault = (*reader)->SourceFault();
        ASSERT_TRUE(fault);
        EXPECT_EQ(fault.Message(), "ErrRegistryFileChanged");
        // Message() is the bare code; the path and the reason are looked for in the detailed
        // format.
        EXPECT_NE(fault.Format(common::Verb::V).find(path + ": changed since start-up: " + c.why), std::string::npos)
            << fault.Format(common::Verb::V);
    }
}

// Bytes changed where the stamp cannot show it (a stamp taken too coarsely): the [key] lines read again tell.
TEST(RegFile, KeyLinesReadAgainTellAChangeTheStampMisses) {
    const std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_USERS\\x]\n\"v\"=\"old\"\n[HKEY_USERS\\y]\n";
    // The header's 36 characters and two line ends put the key line at offset 38.
    const std::string at = " at offset " + std::to_string(text.find("[HKEY_USERS\\x]"));
    struct Case { const char* what; std::string line, why; } cases[] = {
        {"other keys", "[HKEY_USERS\\z]", "[key] line" + at + " is another"},
        {"no key line", ";HKEY_USERS\\x]", "no [key] line" + at},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = text;
        // The edit further down has to reach the reader, so it must look at bytes itself and not
        // at a copy; bytes therefore has to outlive the reader.
        regfile::ReadAt read = regfile::MemoryReader(bytes);
        auto parser = regfile::ExportParser::Open(read, "c.reg");
        ASSERT_TRUE(parser) << parser.error().Message();
        auto index = regfile::ExportIndex::Build(*parser);
        ASSERT_TRUE(index) << index.error().Message();
        // The function gives the same empty stamp as the one stored, so comparing stamps shows no
        // difference and the key line alone can reveal the change.
        regfile::ExportRegistry reader(read, [] { return platform::FileStamp{}; }, platform::FileStamp{}, "c.reg",
                                       parser->Format(), std::move(*index));
        // Both replacements have 14 characters like the original, so the second key line keeps the
        // offset it was indexed at.
        bytes.replace(text.find("[HKEY_USERS\\x]"), 14, c.line);
        reader.IsKeyExists({"HKEY_USERS", "x", {"v"}}, true);
        common::Error fault = reader.SourceFault();
        ASSERT_TRUE(fault);
        EXPECT_EQ(fault.Message(), "ErrRegistryFileChanged");
        EXPECT_NE(fault.Format(common::Verb::V).find("c.reg: changed since start-up: " + c.why), std::string::npos)
            << fault.Format(common::Verb::V);
    }
}

// The fields are compared in the order size, last-write time, change time, and the first that
// differs is named: {83, 1001, 2001} differs in all three and reports the size alone.
TEST(RegFile, StampDifferenceNamesTheFieldThatDiffers) {
    const platform::FileStamp base{70, 1000, 2000};
    struct Case { platform::FileStamp now; std::string want; } cases[] = {
        {{70, 1000, 2000}, ""},
        {{83, 1000, 2000}, "size 70 bytes, now 83"},
        {{83, 1001, 2001}, "size 70 bytes, now 83"},
        {{70, 1001, 2001}, "last-write time differs"},
        {{70, 1000, 2001}, "change time differs"},
    };
    for (auto& c : cases) EXPECT_EQ(platform::StampDifference(base, c.now), c.want);
}

#ifndef _WIN32
TEST(RegFile, AFifoIsRefusedWithoutWaitingForAWriter) {
    testsupport::TempDir dir;
    std::string fifo = (dir.path() / "export.reg").string();
    // A pipe with nobody at the other end: a plain open for reading blocks until a writer comes,
    // so the loader has to find out what the path is without such an open.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto got = regfile::LoadExport(fifo);  // would hang here if the open waited for a writer
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), fifo + ": Is a pipe or FIFO, not a regular file");
}
#endif
