// Reading registry exports: encodings, key and value lines, removals, and errors that name file and line.
#include <gtest/gtest.h>

#include "regscout/regfile/exportregistry.h"
#include "regscout/regfile/parser.h"
#include "support/tempdir.h"

namespace {

using namespace regscout;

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
    auto hive = regfile::ParseExport(text, "t.reg");
    if (!hive) return {"error: " + hive.error().Message()};
    regfile::ExportRegistry reader(std::move(*hive));
    model::RegEntry entry{root, key, names};
    if (!reader.IsKeyExists(entry, true)) return {"no key"};
    auto got = reader.FetchKVs(entry, true);
    std::vector<std::string> out;
    for (auto& n : names) out.push_back(got.values[n].Exist ? got.values[n].Data : "-");
    return out;
}

}  // namespace

TEST(RegFile, ReadsEveryEncodingAndLineForm) {
    const std::string v5 = "Windows Registry Editor Version 5.00";
    struct Case {
        const char* what;
        std::string text;
        std::string key;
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
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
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
        {h + "[HKEY_CURRENT_USER\\A]\n\"x\"=\"a\\nb\"\n", "t.reg:3: unknown escape \"\\n\" in string"},
        {h + "[HKEY_CURRENT_USER\\A]\n\"x\"=\"1\" 2\n", "t.reg:3: unexpected text after the string"},
        {h + "[HKEY_CURRENT_USER\\A]\n\"x\"=dword:\n", "t.reg:3: dword value without hex digits"},
        {h + "[HKEY_CURRENT_USER\\A]\n\"x\"=dword:123456789\n", "t.reg:3: dword value longer than 8 hex digits"},
        {h + "[HKEY_CURRENT_USER\\A]\n\"x\"=dword:12g\n", "t.reg:3: unexpected text after the dword value"},
        {h + "[HKEY_CURRENT_USER\\A]\n\"x\"=hex:4x\n", "t.reg:3: expected \",\" between hex bytes"},
        {h + "[HKEY_CURRENT_USER\\A]\n\"x\"=hex:41,,42\n", "t.reg:3: invalid hex byte"},
        {h + "[HKEY_CURRENT_USER\\A]\n\"x\"=hex:41,\\", "t.reg:3: hex data continued past the end of the file"},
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
        auto got = regfile::ParseExport(c.text, "t.reg");
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().Message().substr(0, c.want.size()), c.want);
    }
}

TEST(RegFile, HostileInputIsBoundedAndNeverCrashes) {
    const std::string h = "Windows Registry Editor Version 5.00\n";
    std::string deep = h + "[HKEY_CURRENT_USER";
    for (int i = 0; i < 513; ++i) deep += "\\k";
    deep += "]\n";
    auto got = regfile::ParseExport(deep, "deep.reg");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "deep.reg:2: key path deeper than 512 levels");

    // Every prefix of a valid export either parses or fails with a located error.
    std::string valid = h + "[HKEY_CURRENT_USER\\A]\n\"x\"=hex(7):61,00,\\\n 00,00\n\"y\"=\"a\\\\b\"\n@=dword:1\n";
    for (size_t n = 0; n <= valid.size(); ++n) {
        auto r = regfile::ParseExport(valid.substr(0, n), "p.reg");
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
            text += alphabet[(seed >> 16) % (sizeof alphabet - 1)];
        }
        auto r = regfile::ParseExport(text, "r.reg");
        if (!r) {
            EXPECT_EQ(r.error().Message().rfind("r.reg:", 0), 0u);
        }
    }
    // An odd UTF-16 byte count and unpaired surrogates decode without harm.
    std::string odd = utf16le(h + "[HKEY_CURRENT_USER\\A]\n\"x\"=\"") + std::string("\x00\xD8", 2) +
                      utf16le("\"\n").substr(2) + "\x41";
    auto r = regfile::ParseExport(odd, "odd.reg");
    ASSERT_TRUE(r) << r.error().Message();
    regfile::ExportRegistry reader(std::move(*r));
    EXPECT_EQ(reader.FetchKVs({"HKEY_CURRENT_USER", "A", {"x"}}, true).values["x"].Data, "\xEF\xBF\xBD");
}

TEST(RegFile, LoadingNamesTheFile) {
    testsupport::TempDir dir;
    auto missing = regfile::LoadExport((dir.path() / "missing.reg").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Message().rfind((dir.path() / "missing.reg").string() + ": ", 0), 0u)
        << missing.error().Message();

    std::string bad = dir.Write("bad.reg", "Windows Registry Editor Version 5.00\n\n[HKEY_USERS\\x]\nnonsense\n");
    auto parsed = regfile::LoadExport(bad);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().Message(), bad + ":4: expected a [key] line or a value line");

    auto isDir = regfile::LoadExport(dir.str());
    EXPECT_FALSE(isDir);

    std::string good = dir.Write("good.reg", "REGEDIT4\r\n\r\n[HKEY_USERS\\x]\r\n\"v\"=dword:00000001\r\n");
    auto loaded = regfile::LoadExport(good);
    ASSERT_TRUE(loaded) << loaded.error().Message();
    EXPECT_EQ((*loaded)->FetchKVs({"HKEY_USERS", "x", {"v"}}, true).values["v"].Data, "1");
}
