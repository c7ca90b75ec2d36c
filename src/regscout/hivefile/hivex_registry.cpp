// The hive reader over hivex: keys are found level by level below the hive's root, values read as raw bytes
// and turned into text by the same rules as the live reader's.
#include <hivex.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include "regscout/hivefile/hiveregistry.h"
#include "regscout/hivefile/mount.h"
#include "regscout/regfile/keypath.h"
#include "regscout/winreg/valuetext.h"

namespace regscout::hivefile {
namespace {

struct hiveCloser {
    void operator()(hive_h* h) const { hivex_close(h); }
};
using HiveHandle = std::unique_ptr<hive_h, hiveCloser>;

// What hivex hands out is malloc'd and freed by the caller.
struct freeCloser {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, freeCloser>;

std::string errnoText() { return std::error_code(errno, std::generic_category()).message(); }

class hiveRegistry final : public model::RegistryFetcher {
public:
    hiveRegistry(HiveHandle hive, Mount mount) : hive_(std::move(hive)), mount_(std::move(mount)) {}

    model::FetchResult FetchKVs(const model::RegEntry& entry, bool) override {
        std::optional<hive_node_h> node = open(entry);
        if (!node) return model::KeyNotOpened(entry, model::KeyNotFound());
        model::FetchResult result;
        for (const std::string& name : entry.Values) {
            registry::Value value{name, "", false};
            if (auto text = *node ? read(*node, name) : std::nullopt) value = {name, std::move(*text), true};
            result.values[name] = std::move(value);
        }
        return result;
    }

    // A hive has no registry views; the flag it gives is passed back to it and ignored.
    bool Is64BitWindows() override { return true; }

    bool IsKeyExists(const model::RegEntry& entry, bool) override { return open(entry).has_value(); }

private:
    // The key's node; 0 for a key that exists outside the hive (see Place::Implied); none when it is missing.
    // A level that hivex cannot read (a damaged key list) counts as missing.
    std::optional<hive_node_h> open(const model::RegEntry& entry) const {
        auto levels = regfile::SplitKeyPath(entry.WinPath());
        if (!levels) return std::nullopt;
        Location where = Locate(mount_, entry.Root, *levels);
        if (where.place == Place::Outside) return std::nullopt;
        if (where.place == Place::Implied) return hive_node_h{0};
        hive_node_h node = hivex_root(hive_.get());
        for (const std::string& level : where.below) {
            if (!node) break;
            node = hivex_node_get_child(hive_.get(), node, level.c_str());
        }
        if (!node) return std::nullopt;
        return node;
    }

    // The value's text, or none when it is missing, unreadable (damaged) or of an unsupported type or length.
    std::optional<std::string> read(hive_node_h node, const std::string& name) const {
        if (name.find('\0') != std::string::npos) return std::nullopt;
        hive_value_h value = hivex_node_get_value(hive_.get(), node, name.c_str());
        if (!value) return std::nullopt;
        hive_type type{};
        size_t size = 0;
        Owned<char> data(hivex_value_value(hive_.get(), value, &type, &size));
        if (!data) return std::nullopt;
        // Any 32-bit number can come back, most of them outside the enum's values: take its bytes, not its value.
        static_assert(sizeof type == sizeof(uint32_t));
        uint32_t number = 0;
        std::memcpy(&number, &type, sizeof number);
        return winreg::ValueText(number, std::string_view(data.get(), size));
    }

    HiveHandle hive_;
    Mount mount_;
};

}  // namespace

bool HiveFilesSupported() { return true; }

common::Result<std::shared_ptr<model::RegistryFetcher>> LoadHive(const std::string& path, const std::string& mountText) {
    Mount mount = TRY(ParseMount(mountText));
    // Opened for writing only in name: hivex then reads the whole file into memory instead of mapping it, so a
    // file changed or cut short while the request runs cannot fault the process. Nothing is ever committed.
    errno = 0;
    HiveHandle hive(hivex_open(path.c_str(), HIVEX_OPEN_WRITE));
    if (!hive) return common::Fail(path + ": damaged or unsupported registry hive (" + errnoText() + ")");
    // hivex checks the header, the bins and the root key's cell; a root whose name or key list cannot be read
    // would make every lookup fail, so it is refused here rather than answered as an empty registry.
    hive_node_h root = hivex_root(hive.get());
    Owned<char> rootName(root ? hivex_node_name(hive.get(), root) : nullptr);
    if (!rootName) return common::Fail(path + ": damaged registry hive: the root key's name cannot be read (" + errnoText() + ")");
    Owned<hive_node_h> children(hivex_node_children(hive.get(), root));
    if (!children) return common::Fail(path + ": damaged registry hive: the root key's subkeys cannot be read (" + errnoText() + ")");
    return std::make_shared<hiveRegistry>(std::move(hive), std::move(mount));
}

}  // namespace regscout::hivefile
