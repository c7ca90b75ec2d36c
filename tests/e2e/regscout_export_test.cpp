// regscout reading a registry export as the agent starts it: an export larger than the memory it may take, and
// one that changes between start-up and the request.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agentrun.h"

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

TEST(RegScoutExport, AnExportChangedAfterStartUpGivesAnErrorAnswer) {
    TempDir dir;
    const std::string text = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_USERS\\S]\r\n\"v\"=\"before\"\r\n";
    std::string path = dir.Write("c.reg", text);
    // The request arrives slowly; the export changes once the program has long since read it at start-up.
    RunOptions o;
    o.input = post(regscout, R"([{"root":"HKEY_USERS","key":"S","values":["v"]}])");
    o.dripDelayMs = 40;  // about 150 bytes: six seconds of input
    std::thread change([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        std::ofstream(path, std::ios::binary | std::ios::app) << "\"w\"=\"after\"\r\n";
    });
    auto r = run(regscout, dir, config(path), o);
    change.join();
    Answer a = answerOf(r);
    EXPECT_EQ(a.statusLine, "HTTP/1.1 500 Internal Server Error") << r.out;
    EXPECT_NE(a.head.find("Halvex-Plugin-Error-Code: ErrRegistryFileChanged\r\n"), std::string::npos) << a.head;
    EXPECT_NE(a.body.find(path + ": changed since start-up: size " + std::to_string(text.size()) + " bytes, now " +
                          std::to_string(text.size() + 13)),
              std::string::npos)
        << a.body;
    EXPECT_EQ(r.exitCode, 0);
}
