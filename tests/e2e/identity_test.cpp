// The programs' identity read back from the built files: version resource, application manifest, and the
// version section of the native programs, all compared with the project's CMake data.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/portable/pe_version.h"
#include "platform/sysname.h"
#include "platform/versioninfo.h"
#include "support/manifest.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;

bool onWindows() { return platform::SystemName() == "windows"; }

const char* const programs[] = {"filescout", "regscout"};

// Windows: the built programs themselves. Natively, where no Windows program is built, the programs' own
// generated resource scripts compiled into resource-only fixtures.
std::string resourceFile(const std::string& program) {
    if (onWindows()) return testsupport::ProgramPath(program);
    return testsupport::ExecutableDir() + "/fixtures/identity_" + program + ".dll";
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(fs::path(path), std::ios::binary);
    std::string bytes(fs::exists(path) ? fs::file_size(path) : 0, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

std::optional<std::string> peResource(const std::string& path, uint32_t type, uint32_t name) {
    std::string image = fileBytes(path);
    platform::portable::ReadAt read = [&](uint64_t offset, std::span<uint8_t> buf) {
        if (offset > image.size() || buf.size() > image.size() - offset) return false;
        std::memcpy(buf.data(), image.data() + offset, buf.size());
        return true;
    };
    auto bytes = platform::portable::FindPeResource(read, image.size(), type, name, 1 << 20);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

// A text value of the US English Unicode string table, through the system's reader on Windows.
std::string versionString(const std::string& path, const std::string& key) {
    auto block = platform::GetFileVersionInfo(path);
    if (!block) return "<no version resource>";
    const void* value = nullptr;
    uint32_t units = 0;
    if (!platform::VerQueryValue(*block, "\\StringFileInfo\\040904b0\\" + key, &value, &units)) return "<missing>";
    const uint8_t* at = static_cast<const uint8_t*>(value);
    if (at < block->data() || at + 2 * size_t{units} > block->data() + block->size()) return "<out of block>";
    std::string text;
    for (uint32_t i = 0; i < units; ++i) {
        char16_t c = static_cast<char16_t>(at[2 * i] | at[2 * i + 1] << 8);
        if (c == 0) break;
        text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return text;
}

// filescout itself answers for both programs: the agent sees the project's version.
TEST(ProgramIdentity, FilescoutReportsTheVersionOfBothPrograms) {
    testsupport::TempDir dir;
    dir.Write("filesystem_agent_plugin_cfg.json", R"({"requestTimeout":"20s"})");
    std::string list, escaped[2];
    for (int i = 0; i < 2; ++i) {
        for (char c : resourceFile(programs[i])) {
            if (c == '\\') escaped[i].push_back('\\');
            escaped[i].push_back(c);
        }
        list += std::string(i ? "," : "[") + "\"" + escaped[i] + "\"";
    }
    list += "]";
    testsupport::RunOptions o;
    o.input = "POST /filesystem/command HTTP/1.1\r\nContent-Length: " + std::to_string(list.size()) + "\r\n\r\n" + list;
    o.workdir = dir.str();
    auto r = testsupport::Run(testsupport::ProgramPath("filescout"), {}, o);
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_TRUE(r.out.starts_with("HTTP/1.1 200 OK\r\n")) << r.out;
    const std::string versions =
        "\"fileVersion\":\"" SCOUT_VERSION "\",\"productVersion\":\"" SCOUT_VERSION "\"}}";
    size_t first = r.out.find("{\"path\":\"" + escaped[0] + "\"");
    size_t second = r.out.find("{\"path\":\"" + escaped[1] + "\"");
    ASSERT_NE(first, std::string::npos) << r.out;
    ASSERT_NE(second, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(second - versions.size() - 1, versions.size() + 1), versions + ",") << r.out;
    EXPECT_TRUE(r.out.ends_with(versions + "]")) << r.out;
}

TEST(ProgramIdentity, VersionResourceCarriesTheProjectsNames) {
    for (std::string program : programs) {
        std::string path = resourceFile(program);
        SCOPED_TRACE(path);
        ASSERT_TRUE(fs::exists(path));
        const std::pair<const char*, std::string> cases[] = {
            {"FileVersion", SCOUT_VERSION},        {"ProductVersion", SCOUT_VERSION},
            {"InternalName", program},             {"OriginalFilename", program + ".exe"},
            {"CompanyName", SCOUT_COMPANY},        {"ProductName", SCOUT_PRODUCT},
        };
        for (const auto& [key, expected] : cases) EXPECT_EQ(versionString(path, key), expected) << key;
        EXPECT_NE(versionString(path, "FileDescription").find("monitoring agent"), std::string::npos);
    }
}

// The manifest that keeps Windows from treating the programs as legacy ones: no virtualised files or keys,
// the real system version, long paths.
TEST(ProgramIdentity, ManifestAsksForNoCompatibilityHelp) {
    const char* const required[] = {
        "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
        "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",  // Windows 10 and 11
        "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>",  // Windows 8.1
        "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>",  // Windows 7
        "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
    };
    constexpr uint32_t rtManifest = 24, programManifest = 1;
    for (const char* program : programs) {
        std::string path = resourceFile(program);
        SCOPED_TRACE(path);
        auto manifest = peResource(path, rtManifest, programManifest);
        ASSERT_TRUE(manifest) << "no manifest resource";
        EXPECT_TRUE(manifest->starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"")) << *manifest;
        for (const char* part : required) EXPECT_NE(manifest->find(part), std::string::npos) << part;
    }
    // The reader finds nothing where there is nothing: a version-only library has no manifest.
    EXPECT_EQ(peResource(testsupport::ExecutableDir() + "/fixtures/single_pe32.dll", rtManifest, programManifest),
              std::nullopt);
}

// The system's own reader takes the manifest: run as the caller, written for the systems it names.
TEST(ProgramIdentity, SystemReadsTheManifest) {
    const std::vector<std::string> systems = {
        "{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
        "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
    };
    for (const char* program : programs) {
        SCOPED_TRACE(program);
        std::string error;
        auto manifest = testsupport::ReadManifestWithSystem(resourceFile(program), &error);
        if (!manifest) GTEST_SKIP() << "this system reads no application manifests";
        EXPECT_EQ(error, "");
        EXPECT_EQ(manifest->runLevel, 1) << "not as invoker";
        EXPECT_EQ(manifest->supportedOs, systems);
    }
}

// The native programs carry their name and version where `readelf -p .scout.version` shows them.
TEST(ProgramIdentity, NativeProgramsCarryTheirVersion) {
    if (onWindows()) GTEST_SKIP() << "the Windows programs carry a version resource instead";
    for (std::string program : programs) {
        std::string text = fileBytes(testsupport::ProgramPath(program));
        std::string expected = program + " " SCOUT_VERSION;
        EXPECT_NE(text.find(expected + '\0'), std::string::npos) << expected;
    }
}

}  // namespace
