// The hive reader: any bytes give a reader or an error naming the file, never a crash. In a hive that loads,
// every key that a walk with hivex finds (under plain names) exists through the reader at its mounted path,
// each value answers with the text of its own type and bytes, names that do not decode hide none of their
// siblings, keys outside the mount point are missing, and nothing spoils the answer as a whole.
#include <hivex.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "regscout/hivefile/hiveregistry.h"
#include "regscout/regfile/hive.h"
#include "regscout/winreg/valuetext.h"

namespace {

using regscout::model::RegEntry;

constexpr size_t maxKeys = 64;   // keys checked per input
constexpr size_t maxDepth = 8;

struct freeCloser {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, freeCloser>;

struct hiveCloser {
    void operator()(hive_h* h) const { hivex_close(h); }
};

// The input as a file that hivex can open by name, without touching the disk.
std::string asFile(const uint8_t* data, size_t size) {
    static int fd = memfd_create("hive", 0);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    return "/proc/self/fd/" + std::to_string(fd);
}

// A name that a request can reach: not empty, no separator, no NUL.
bool plain(const char* name) { return *name && !std::strpbrk(name, "\\/"); }

std::string join(const std::vector<std::string>& levels) {
    std::string out = "SOFTWARE";
    for (const std::string& l : levels) out += "\\" + l;
    return out;
}

// By reference: the number may lie outside the enum's values, so it is taken by its bytes, never loaded as one.
uint32_t typeNumber(const hive_type& t) {
    uint32_t n = 0;
    std::memcpy(&n, &t, sizeof n);
    return n;
}

void checkValues(hive_h* h, hive_node_h node, const RegEntry& key, regscout::model::RegistryFetcher& reader) {
    Owned<hive_value_h> values(hivex_node_values(h, node));
    if (!values) return;
    RegEntry entry = key;
    std::vector<std::string> seen;  // folded names: a later value of the same name is hidden by the first
    std::vector<std::pair<std::string, std::optional<std::string>>> want;
    for (size_t i = 0; values.get()[i] && want.size() < 16; ++i) {
        Owned<char> name(hivex_value_key(h, values.get()[i]));
        if (!name) continue;  // cannot be asked for; the reader passes it over too
        std::string folded = regscout::regfile::FoldCase(name.get());
        if (std::find(seen.begin(), seen.end(), folded) != seen.end()) continue;
        seen.push_back(folded);
        hive_type t{};
        size_t len = 0;
        Owned<char> bytes(hivex_value_value(h, values.get()[i], &t, &len));
        want.emplace_back(name.get(), bytes ? regscout::winreg::ValueText(typeNumber(t), std::string_view(bytes.get(), len))
                                            : std::nullopt);
        entry.Values.push_back(name.get());
    }
    auto got = reader.FetchKVs(entry, true);
    FUZZ_CHECK(!got.error, got.error.Message());
    for (const auto& [name, text] : want) {
        const auto& v = got.values[name];
        FUZZ_CHECK(v.Exist == text.has_value() && v.Data == text.value_or(""),
                   fuzzcheck::show(key.Key) + " " + fuzzcheck::show(name) + ": " + fuzzcheck::show(v.Data));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = asFile(data, size);
    auto loaded = regscout::hivefile::LoadHive(path, "HKEY_LOCAL_MACHINE\\SOFTWARE");
    if (!loaded) {
        FUZZ_CHECK(loaded.error().Message().rfind(path + ": damaged", 0) == 0, loaded.error().Message());
        return 0;
    }
    regscout::model::RegistryFetcher& reader = **loaded;
    FUZZ_CHECK(!reader.IsKeyExists({"HKEY_LOCAL_MACHINE", "SYSTEM", {}}, true), "outside the mount");
    FUZZ_CHECK(reader.IsKeyExists({"HKEY_LOCAL_MACHINE", "", {}}, true), "on the way to the mount");

    std::unique_ptr<hive_h, hiveCloser> h(hivex_open(path.c_str(), HIVEX_OPEN_WRITE));
    FUZZ_CHECK(h != nullptr, "hivex opens what the reader opened");
    std::deque<std::pair<hive_node_h, std::vector<std::string>>> todo{{hivex_root(h.get()), {}}};
    for (size_t done = 0; !todo.empty() && done < maxKeys; ++done) {
        auto [node, levels] = todo.front();
        todo.pop_front();
        RegEntry key{"HKEY_LOCAL_MACHINE", join(levels), {}};
        FUZZ_CHECK(reader.IsKeyExists(key, true), fuzzcheck::show(key.Key));
        checkValues(h.get(), node, key, reader);
        if (levels.size() >= maxDepth) continue;
        // A lookup by name takes the first child of that (folded) name and passes over unreadable names.
        Owned<hive_node_h> children(hivex_node_children(h.get(), node));
        std::vector<std::string> seen;
        for (size_t i = 0; children && children.get()[i]; ++i) {
            Owned<char> name(hivex_node_name(h.get(), children.get()[i]));
            if (!name) continue;
            std::string folded = regscout::regfile::FoldCase(name.get());
            if (!plain(name.get()) || std::find(seen.begin(), seen.end(), folded) != seen.end()) continue;
            seen.push_back(folded);
            auto below = levels;
            below.push_back(name.get());
            todo.emplace_back(children.get()[i], std::move(below));
        }
    }
    FUZZ_CHECK(!reader.SourceFault(), reader.SourceFault().Message());
    return 0;
}
