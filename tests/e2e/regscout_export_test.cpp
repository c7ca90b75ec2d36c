// regscout reading a registry export as the agent starts it: an export larger than the memory it may take, and
// one that changes between start-up and the request.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "agentrun.h"
#include "platform/inputfile.h"

namespace {

using namespace e2e;

std::string utf16le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    out.reserve(2 + ascii.size() * 2);
    for (char c : ascii) out += {c, '\0'};
    return out;
}

std::string config(const std::string& exportPath) {
    return json{{"registryFile", exportPath}, {"requestTimeout", "30s"}}.dump();
}

}  // namespace

TEST(RegScoutExport, ReadsAnExportLargerThanTheMemoryItTakes) {
    // 96 MiB of UTF-16, as the registry editor writes it: one long binary value, then the key asked for.
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Big]\r\n\"Blob\"=hex:00,\\\r\n";
    const std::string row = "  00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,18,\\\r\n";
    while (text.size() < (48u << 20)) text += row;
    text += "  ff\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Big\\Last]\r\n\"Name\"=\"last key\"\r\n";
    TempDir dir;
    std::string path = dir.Write("big.reg", utf16le(text));
    text = std::string();

    RunOptions o;
    o.input = post(regscout, R"([{"root":"HKEY_LOCAL_MACHINE","key":"SOFTWARE\\Big\\Last","values":["Name"]},)"
                             R"({"root":"HKEY_LOCAL_MACHINE","key":"software/big"}])");
    auto r = run(regscout, dir, config(path), o);
    Answer a = answerOf(r);
    ASSERT_EQ(a.statusLine, "HTTP/1.1 200 OK") << r.out << r.err;
    EXPECT_EQ(a.doc[0]["values"][0]["data"], "last key") << a.body;
    EXPECT_EQ(a.doc[1]["exist"], true) << a.body;
    // The export is read, not held: it adds far less than its size to what a tiny export takes (a forked
    // child's peak includes the test's own memory, so the two are compared).
    std::string tiny = dir.Write("tiny.reg", utf16le("Windows Registry Editor Version 5.00\r\n"));
    auto base = run(regscout, dir, config(tiny), o);
    if (r.peakMemoryBytes && base.peakMemoryBytes) {
        EXPECT_LT(r.peakMemoryBytes, base.peakMemoryBytes + (16u << 20)) << base.peakMemoryBytes;
    }
}

// A REGEDIT4 export from the registry editor is in the system's ANSI code page, one from a newer tool in UTF-8:
// strings and hex(2) data read alike, whichever it is.
TEST(RegScoutExport, Regedit4TextReadsAsUtf8OrWindows1252) {
    TempDir dir;
    std::string path = dir.Write("ansi.reg", "REGEDIT4\r\n\r\n[HKEY_USERS\\S]\r\n\"s\"=\"caf\xE9\"\r\n"
                                             "\"e\"=hex(2):63,61,66,e9,00\r\n\"u\"=\"caf\xC3\xA9\"\r\n");
    RunOptions o;
    o.input = post(regscout, R"([{"root":"HKEY_USERS","key":"S","values":["s","e","u"]}])");
    auto r = run(regscout, dir, json{{"registryFile", path}}.dump(), o);
    Answer a = answerOf(r);
    ASSERT_EQ(a.statusLine, "HTTP/1.1 200 OK") << r.out << r.err;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a.doc[0]["values"][i]["data"], "caf\xC3\xA9") << a.body;
}

// The export changes once the program has read it at start-up (its DEBUG line says so) and before the request
// arrives: the answer is an error that names what differs, first of size, last-write time and change time.
TEST(RegScoutExport, AnExportChangedAfterStartUpGivesAnErrorAnswer) {
    const std::string text = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_USERS\\S]\r\n\"v\"=\"before\"\r\n";
    // A whole second, set through the same call that sets it back, so that it comes back exactly.
    const auto written = std::chrono::floor<std::chrono::seconds>(std::filesystem::file_time_type::clock::now()) -
                         std::chrono::minutes(1);
    auto rewriteInPlace = [&](const std::string& path) {
        std::fstream(path, std::ios::binary | std::ios::in | std::ios::out).seekp(text.find("before")) << "BEFORE";
        std::filesystem::last_write_time(path, written);
    };
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> change;
        std::string why;
    } cases[] = {
        {"appended", [](const std::string& path) { std::ofstream(path, std::ios::binary | std::ios::app) << "\"w\"=\"after\"\r\n"; },
         "size " + std::to_string(text.size()) + " bytes, now " + std::to_string(text.size() + 13)},
        {"touched", [&](const std::string& path) { std::filesystem::last_write_time(path, written + std::chrono::seconds(10)); },
         "last-write time differs"},
        // The change time cannot be set back; where its clock is coarse the rewrite is repeated until it moves.
        {"rewritten in place, size and write time restored",
         [&](const std::string& path) {
             auto before = platform::InputFile::Open(path)->Stamp();
             for (int i = 0; i < 1000; ++i) {
                 rewriteInPlace(path);
                 if (platform::InputFile::Open(path)->Stamp()->changeTime != before->changeTime) break;
                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
             }
         },
         "change time differs"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string path = dir.Write("c.reg", text);
        std::filesystem::last_write_time(path, written);
        RunOptions o;
        o.input = post(regscout, R"([{"root":"HKEY_USERS","key":"S","values":["v"]}])");
        o.inputAfterError = " read at start-up";
        o.beforeInput = [&](long) { c.change(path); };
        auto r = run(regscout, dir, json{{"registryFile", path}, {"requestTimeout", "30s"}, {"logLevel", "DEBUG"}}.dump(), o);
        Answer a = answerOf(r);
        EXPECT_NE(r.err.find("registry file " + path + " read at start-up"), std::string::npos) << r.err;
        EXPECT_EQ(a.statusLine, "HTTP/1.1 500 Internal Server Error") << r.out;
        EXPECT_NE(a.head.find("Halvex-Plugin-Error-Code: ErrRegistryFileChanged\r\n"), std::string::npos) << a.head;
        EXPECT_NE(a.body.find(path + ": changed since start-up: " + c.why), std::string::npos) << a.body;
        EXPECT_EQ(r.exitCode, 0);
    }
}
