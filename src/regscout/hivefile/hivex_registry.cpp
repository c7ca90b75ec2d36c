// The hive reader over hivex. The file is mapped read-only, so a request costs what its lookups cost, whatever
// the hive's size. Every hivex call runs under the fault guard: a file cut short under the mapping ends the
// request with "ErrRegistryFileChanged" instead of a signal, and so does a file changed or replaced on disk.
#include <hivex.h>
#include <iconv.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "common/exception/exception.h"
#include "regscout/hivefile/controlset.h"
#include "regscout/hivefile/faultguard.h"
#include "regscout/hivefile/hiveregistry.h"
#include "regscout/hivefile/mount.h"
#include "regscout/regfile/hive.h"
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

// hivexCall() under the fault guard: what it returns, or none when the mapped file faulted. hivexCall keeps
// nothing that needs destroying.
template <class Read>
auto guarded(Read hivexCall) -> std::optional<decltype(hivexCall())> {
    decltype(hivexCall()) result{};
    auto call = [&] { result = hivexCall(); };
    if (!Guarded(call)) return std::nullopt;
    return result;
}

// What identifies the file's content on disk: a different file at the path, or the same one with another size
// or modification time, no longer holds what was mapped.
struct fileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    bool operator==(const fileStamp& o) const {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec;
    }
};

std::optional<fileStamp> stampOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return fileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

// A value's type number and raw bytes.
struct rawValue {
    uint32_t type = 0;
    std::string bytes;
};

class hiveRegistry final : public model::RegistryFetcher {
public:
    hiveRegistry(HiveHandle hive, Mount mount, std::string path, std::optional<fileStamp> stamp)
        : hive_(std::move(hive)), mount_(std::move(mount)), path_(std::move(path)), stamp_(stamp),
          systemHive_(IsSystemHiveMount(mount_)) {}

    ~hiveRegistry() override {
        // After a fault hivex may hold its conversion lock or a half-built list: the handle is left as it is.
        if (faulted_) (void)hive_.release();
    }

    model::FetchResult FetchKVs(const model::RegEntry& entry, bool) override {
        std::optional<hive_node_h> node = resolve(entry);
        if (!node) return model::KeyNotOpened(entry, model::KeyNotFound());
        model::FetchResult result;
        std::map<std::string, std::vector<registry::Value*>> asked;  // by folded name: one value, any spelling
        std::set<std::string> folded;
        for (const std::string& name : entry.Values) {
            registry::Value& value = result.values[name] = {name, "", false};
            if (!*node || name.find('\0') != std::string::npos) continue;
            std::string key = regfile::FoldCase(name);
            asked[key].push_back(&value);
            folded.insert(std::move(key));
        }
        if (folded.empty()) return result;
        findValues(*node, std::move(folded), [&](const std::string& name, const rawValue& raw) {
            std::optional<std::string> text = winreg::ValueText(raw.type, raw.bytes);
            if (!text) return;
            for (registry::Value* value : asked[name]) *value = {value->Name, *text, true};
        });
        return result;
    }

    // A hive has no registry views; the flag it gives is passed back to it and ignored.
    bool Is64BitWindows() override { return true; }

    bool IsKeyExists(const model::RegEntry& entry, bool) override { return resolve(entry).has_value(); }

    common::Error SourceFault() override {
        if (!failure_ && stampOf(path_) != stamp_) fail("the file changed on disk while it was read");
        return failure_;
    }

private:
    void fail(const std::string& why) {
        if (!failure_) failure_ = exception::New("ErrRegistryFileChanged", common::Error(path_ + ": " + why));
    }

    // Every read of the hive goes through here: none once the answer is spoiled, so that a hivex left
    // mid-call by a fault is never entered again.
    template <class Read>
    auto read(Read hivexCall) -> std::optional<decltype(hivexCall())> {
        if (failure_) return std::nullopt;
        auto got = guarded(hivexCall);
        if (!got) {
            faulted_ = true;
            fail("the file was cut short while it was read");
        }
        return got;
    }

    // The key's node, found once per entry: the command asks whether it exists and then for its values.
    std::optional<hive_node_h> resolve(const model::RegEntry& entry) {
        std::string key = entry.Root + '\0' + entry.WinPath();
        if (key != lastKey_) {
            lastNode_ = open(entry);
            lastKey_ = std::move(key);
        }
        return lastNode_;
    }

    // The key's node; 0 for a key that exists outside the hive (see Place::Implied); none when it is missing.
    // A level that hivex cannot read (a damaged key list) counts as missing.
    std::optional<hive_node_h> open(const model::RegEntry& entry) {
        auto levels = regfile::SplitKeyPath(entry.WinPath());
        if (!levels) return std::nullopt;
        Location where = Locate(mount_, entry.Root, *levels);
        if (where.place == Place::Outside) return std::nullopt;
        if (where.place == Place::Implied) return hive_node_h{0};
        auto root = read([&] { return hivex_root(hive_.get()); });
        if (!root) return std::nullopt;
        hive_node_h node = *root;
        for (size_t i = 0; i < where.below.size() && node; ++i) {
            std::optional<hive_node_h> next = child(node, where.below[i]);
            if (next && !*next && i == 0 && systemHive_ &&
                regfile::FoldCase(where.below[i]) == regfile::FoldCase(CurrentControlSet)) {
                next = currentControlSet(node);
            }
            if (!next) return std::nullopt;
            node = *next;
        }
        if (!node) return std::nullopt;
        return node;
    }

    // The first subkey whose name folds as name does; 0 when there is none. Names that do not decode (registry
    // names are any UTF-16, lone surrogates included) cannot be asked for and are passed over, so they hide
    // none of their siblings. None when the hive cannot be read any more.
    std::optional<hive_node_h> child(hive_node_h node, const std::string& name) {
        auto children = read([&] { return hivex_node_children(hive_.get(), node); });
        if (!children) return std::nullopt;
        Owned<hive_node_h> list(*children);
        if (!list) return hive_node_h{0};
        const std::string folded = regfile::FoldCase(name);
        for (hive_node_h* at = list.get(); *at; ++at) {
            auto childName = read([&] { return hivex_node_name(hive_.get(), *at); });
            if (!childName) return std::nullopt;
            Owned<char> owned(*childName);
            if (owned && regfile::FoldCase(owned.get()) == folded) return *at;
        }
        return hive_node_h{0};
    }

    // Walks the key's values in their stored order and hands the first of each folded name in wanted to
    // take(folded name, value), reading no other value's data; names that do not decode are passed over. A
    // value whose data cannot be read goes as type 0 with no bytes, which reads as missing. Returns false when
    // the hive cannot be read any more.
    template <class Take>
    bool findValues(hive_node_h node, std::set<std::string> wanted, Take take) {
        auto values = read([&] { return hivex_node_values(hive_.get(), node); });
        if (!values) return false;
        Owned<hive_value_h> list(*values);
        for (hive_value_h* at = list.get(); list && *at && !wanted.empty(); ++at) {
            auto name = read([&] { return hivex_value_key(hive_.get(), *at); });
            if (!name) return false;
            Owned<char> ownedName(*name);
            auto found = ownedName ? wanted.find(regfile::FoldCase(ownedName.get())) : wanted.end();
            if (found == wanted.end()) continue;
            rawValue raw;
            hive_type type{};
            size_t size = 0;
            auto data = read([&] { return hivex_value_value(hive_.get(), *at, &type, &size); });
            if (!data) return false;
            Owned<char> ownedData(*data);
            if (ownedData) {
                // Any 32-bit number can come back, most of them outside the enum's values: take its bytes.
                static_assert(sizeof type == sizeof raw.type);
                std::memcpy(&raw.type, &type, sizeof raw.type);
                raw.bytes.assign(ownedData.get(), size);
            }
            take(*found, raw);
            wanted.erase(found);
        }
        return true;
    }

    // CurrentControlSet as the running system links it: the control set that Select\Current names. 0 when
    // that value or that control set is missing; none when the hive cannot be read any more.
    std::optional<hive_node_h> currentControlSet(hive_node_h root) {
        std::optional<hive_node_h> select = child(root, "Select");
        if (!select || !*select) return select;
        std::optional<std::string> name;
        auto take = [&](const std::string&, const rawValue& raw) { name = ControlSetName(raw.type, raw.bytes); };
        if (!findValues(*select, {regfile::FoldCase("Current")}, take)) return std::nullopt;
        return name ? child(root, *name) : hive_node_h{0};
    }

    HiveHandle hive_;
    Mount mount_;
    std::string path_;
    std::optional<fileStamp> stamp_;
    bool systemHive_;
    common::Error failure_;
    bool faulted_ = false;
    std::string lastKey_ = std::string(1, '\1');  // no entry's Root and Key look like this
    std::optional<hive_node_h> lastNode_;
};

// hivex decodes names with the C library's iconv, which loads its converters from the system at run time;
// without them every name fails to decode and the hive would look empty or damaged.
common::Status checkConversions(const std::string& path) {
    for (const char* from : {"UTF-16LE", "LATIN1"}) {
        iconv_t cd = iconv_open("UTF-8", from);
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            return common::Fail(path + ": registry hive names cannot be decoded: the system's character conversion "
                                       "modules (gconv) are missing (" + from + " to UTF-8: " + errnoText() + ")");
        }
        iconv_close(cd);
    }
    return {};
}

}  // namespace

bool HiveFilesSupported() { return true; }

common::Result<std::shared_ptr<model::RegistryFetcher>> LoadHive(const std::string& path, const std::string& mountText) {
    Mount mount = TRY(ParseMount(mountText));
    TRY(checkConversions(path));
    std::optional<fileStamp> stamp = stampOf(path);
    const std::string cutShort = path + ": registry hive cut short while it was opened";
    // Opened read-only, hivex maps the file instead of copying it; it reads every bin once to check it.
    errno = 0;
    auto opened = guarded([&] { return hivex_open(path.c_str(), 0); });
    if (!opened) return common::Fail(cutShort);
    if (!*opened) return common::Fail(path + ": damaged or unsupported registry hive (" + errnoText() + ")");
    HiveHandle hive(*opened);
    // hivex checks the header, the bins and the root key's cell; a root whose name or key list cannot be read
    // would make every lookup fail, so it is refused here rather than answered as an empty registry.
    char* name = nullptr;
    hive_node_h* children = nullptr;
    auto readRoot = [&] {
        hive_node_h root = hivex_root(hive.get());
        name = root ? hivex_node_name(hive.get(), root) : nullptr;
        children = name ? hivex_node_children(hive.get(), root) : nullptr;
    };
    if (!Guarded(readRoot)) {
        (void)hive.release();  // as after any fault: see ~hiveRegistry
        return common::Fail(cutShort);
    }
    Owned<char> ownedName(name);
    Owned<hive_node_h> ownedChildren(children);
    if (!name) return common::Fail(path + ": damaged registry hive: the root key's name cannot be read (" + errnoText() + ")");
    if (!children) return common::Fail(path + ": damaged registry hive: the root key's subkeys cannot be read (" + errnoText() + ")");
    return std::make_shared<hiveRegistry>(std::move(hive), std::move(mount), path, stamp);
}

}  // namespace regscout::hivefile
