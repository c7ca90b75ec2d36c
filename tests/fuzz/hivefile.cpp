// The hive reader over any bytes (base block and cells): start-up gives a reader or an error naming the file
// and saying what is wrong, never a crash, a hang or a read past the bins. In a hive that loads, keys outside
// the mount point are missing, the keys on the way to it exist, and every key that a walk of the reader's own
// lists finds under names no sibling shares answers its values, when a lookup by name finds it, with the text
// of the first value of each name. Nothing spoils the answer as a whole: the bytes do not change.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "regscout/hivefile/hiveregistry.h"
#include "regscout/hivefile/reader.h"
#include "regscout/regfile/hive.h"
#include "regscout/winreg/valuetext.h"

namespace {

using regscout::model::RegEntry;
namespace hivefile = regscout::hivefile;

constexpr size_t maxKeys = 64;  // keys checked per input
constexpr size_t maxDepth = 8;
constexpr size_t maxValues = 16;

// The input as a file that the reader can open by name, without touching the disk.
std::string asFile(const uint8_t* data, size_t size) {
    static int fd = memfd_create("hive", 0);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    return "/proc/self/fd/" + std::to_string(fd);
}

// A name a request can give: decodes, not empty, no separator, no NUL.
std::optional<std::string> plain(const hivefile::StoredName& name) {
    if (!name.decodes || name.units.empty()) return std::nullopt;
    for (char16_t u : name.units) {
        if (u == u'\\' || u == u'/' || u == 0) return std::nullopt;
    }
    return hivefile::NameText(name);
}

bool knownRefusal(const std::string& message, const std::string& path) {
    for (const char* why : {": damaged registry hive", ": unsupported registry hive", ": registry hive cut short"}) {
        if (message.rfind(path + why, 0) == 0) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = asFile(data, size);
    auto loaded = hivefile::LoadHive(path, "HKEY_LOCAL_MACHINE\\SOFTWARE");
    if (!loaded) {
        FUZZ_CHECK(knownRefusal(loaded.error().Message(), path), loaded.error().Message());
        return 0;
    }
    regscout::model::RegistryFetcher& fetcher = **loaded;
    FUZZ_CHECK(!fetcher.IsKeyExists({"HKEY_LOCAL_MACHINE", "SYSTEM", {}}, true), "outside the mount");
    FUZZ_CHECK(fetcher.IsKeyExists({"HKEY_LOCAL_MACHINE", "", {}}, true), "on the way to the mount");
    FUZZ_CHECK(fetcher.IsKeyExists({"HKEY_LOCAL_MACHINE", "SOFTWARE", {}}, true), "the root key");

    // The walk reads the same bytes through a reader of its own.
    hivefile::HiveSource source([&](uint64_t at, char* buf, size_t n) -> common::Result<size_t> {
        size_t got = at >= size ? 0 : std::min<uint64_t>(n, size - at);
        std::copy_n(data + at, got, buf);
        return got;
    }, size, {});
    auto base = hivefile::ParseBaseBlock(std::span(data, std::min<size_t>(size, 4096)));
    FUZZ_CHECK(base.has_value(), "the base block that loaded parses");
    hivefile::HiveReader reader(source, *base, nullptr);
    auto root = reader.Root();
    FUZZ_CHECK(root.has_value(), "the root that loaded reads");

    std::deque<std::pair<hivefile::HiveKeyNode, std::string>> todo{{*root, "SOFTWARE"}};
    for (size_t done = 0; !todo.empty() && done < maxKeys; ++done) {
        auto [node, key] = todo.front();
        todo.pop_front();
        // The first value of each folded name, as a lookup answers it.
        RegEntry entry{"HKEY_LOCAL_MACHINE", key, {}};
        std::map<std::string, std::optional<std::string>> want;
        std::set<std::string> seen;
        reader.Values(node, [&](const hivefile::HiveValueNode& v) {
            std::string name = hivefile::NameText(v.name);
            if (!v.name.decodes || v.name.units.find(u'\0') != std::u16string::npos ||
                !seen.insert(regscout::regfile::FoldCase(name)).second) {
                return true;
            }
            std::optional<std::string> text;
            if (regscout::winreg::IsSupportedType(v.type)) {
                if (auto bytes = reader.Data(v)) text = regscout::winreg::ValueText(v.type, *bytes);
            }
            want[name] = text;
            entry.Values.push_back(name);
            return want.size() < maxValues;
        });
        if (fetcher.IsKeyExists(entry, true)) {
            auto got = fetcher.FetchKVs(entry, true);
            FUZZ_CHECK(!got.error, got.error.Message());
            for (const auto& [name, text] : want) {
                const auto& v = got.values[name];
                FUZZ_CHECK(v.Exist == text.has_value() && v.Data == text.value_or(""),
                           fuzzcheck::show(key) + " " + fuzzcheck::show(name) + ": " + fuzzcheck::show(v.Data));
            }
        }
        if (std::count(key.begin(), key.end(), '\\') >= static_cast<long>(maxDepth)) continue;
        // Only subkeys whose name no sibling shares: a lookup by name takes the first of several.
        std::map<std::string, std::vector<hivefile::HiveKeyNode>> children;
        reader.Subkeys(node, [&](const hivefile::HiveKeyNode& sub) {
            if (auto name = plain(sub.name)) children[regscout::regfile::FoldCase(*name)].push_back(sub);
            return true;
        });
        for (auto& [folded, subs] : children) {
            if (subs.size() == 1) todo.emplace_back(subs[0], key + "\\" + *plain(subs[0].name));
        }
    }
    FUZZ_CHECK(!fetcher.SourceFault(), fetcher.SourceFault().Message());
    return 0;
}
