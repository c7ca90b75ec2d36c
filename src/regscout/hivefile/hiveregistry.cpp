// The hive fetcher: requested keys relate to the mount point, then go down the hive level by level. A file cut
// short or failing to read while a request reads it, or changed on disk since start-up (its stamp), spoils the
// whole answer ("ErrRegistryFileChanged", "ErrRegistryFileRead"); from then on nothing more is read.
#include "regscout/hivefile/hiveregistry.h"

#include <algorithm>
#include <map>
#include <new>

#include "common/exception/exception.h"
#include "common/logging/logger.h"
#include "platform/inputfile.h"
#include "regscout/hivefile/controlset.h"
#include "regscout/hivefile/cursor.h"
#include "regscout/hivefile/mount.h"
#include "regscout/hivefile/reader.h"
#include "regscout/hivefile/recovery.h"
#include "regscout/regfile/hive.h"
#include "regscout/regfile/keypath.h"
#include "regscout/winreg/valuetext.h"

namespace regscout::hivefile {
namespace {

// A name in the form under which equal names are equal: each unit by the registry's fold.
std::u16string folded(std::u16string units) {
    for (char16_t& u : units) u = regfile::FoldUnit(u);
    return units;
}

class hiveRegistry final : public model::RegistryFetcher {
public:
    hiveRegistry(std::shared_ptr<platform::InputFile> file, platform::FileStamp stamp, std::unique_ptr<HiveSource> source,
                 BaseBlock base, HiveKeyNode root, Mount mount, std::string warning)
        : file_(std::move(file)), stamp_(stamp), source_(std::move(source)),
          reader_(*source_, base, [this](const std::string& what) { logDamage(what); }), root_(std::move(root)),
          mount_(std::move(mount)), systemHive_(IsSystemHiveMount(mount_)), warning_(std::move(warning)) {}

    model::FetchResult FetchKVs(const model::RegEntry& entry, bool) override {
        const resolved& key = resolve(entry);
        if (!key.exists) return model::KeyNotOpened(entry, model::KeyNotFound());
        model::FetchResult result;
        std::map<std::u16string, std::vector<registry::Value*>> asked;  // by folded name: one value, any spelling
        for (const std::string& name : entry.Values) {
            registry::Value& value = result.values[name] = {name, "", false};
            auto units = name.find('\0') == std::string::npos ? RequestUnits(name) : std::nullopt;
            if (key.node && units) asked[folded(std::move(*units))].push_back(&value);
        }
        if (asked.empty()) return result;
        findValues(*key.node, asked, [&](std::vector<registry::Value*>& values, uint32_t type, const std::string& bytes) {
            std::optional<std::string> text = winreg::ValueText(type, bytes);
            if (!text) return;
            for (registry::Value* value : values) *value = {value->Name, *text, true};
        });
        return result;
    }

    // A hive has no registry views; the flag it gives is passed back to it and ignored.
    bool Is64BitWindows() override { return true; }

    bool IsKeyExists(const model::RegEntry& entry, bool) override { return resolve(entry).exists; }

    common::Error SourceFault() override {
        if (failure_) return failure_;
        if (source_->GetFault() == HiveSource::Fault::Cut) {
            failure_ = exception::New("ErrRegistryFileChanged", common::Error(file_->Path() + ": " + source_->FaultText()));
        } else if (source_->GetFault() == HiveSource::Fault::ReadFailed) {
            failure_ = exception::New("ErrRegistryFileRead", common::Error(source_->FaultText()));
        } else if (auto now = file_->Stamp(); !now) {
            failure_ = exception::New("ErrRegistryFileRead", now.error());
        } else if (*now != stamp_) {
            failure_ = exception::New("ErrRegistryFileChanged",
                                      common::Error(file_->Path() + ": the file changed on disk while it was read"));
        }
        return failure_;
    }

    std::string StartupWarning() const override { return warning_; }

private:
    // A requested key: whether it exists, and its key node when the hive holds it (none for a key on the way to
    // the mount point).
    struct resolved {
        bool exists = false;
        std::optional<HiveKeyNode> node;
    };

    void logDamage(const std::string& what) {
        logging::GetLoggerFactory().Get()->Debugf("registry hive %s: %s; answered as missing", file_->Path(), what);
    }

    // The key, found once per entry: the command asks whether it exists and then for its values. Once the
    // answer is spoiled, every key is missing and nothing more is read.
    const resolved& resolve(const model::RegEntry& entry) {
        if (failure_ || reader_.Faulted()) {
            last_ = {};
            lastKey_.clear();
            return last_;
        }
        std::string key = entry.Root + '\0' + entry.WinPath();
        if (key != lastKey_) {
            last_ = open(entry);
            lastKey_ = reader_.Faulted() ? std::string() : std::move(key);
            if (reader_.Faulted()) last_ = {};
        }
        return last_;
    }

    resolved open(const model::RegEntry& entry) {
        // Levels are split on backslashes alone: a slash in the request is already one where it separates levels.
        auto levels = regfile::SplitKeyPath(entry.WinPath());
        if (!levels) return {};
        Location where = Locate(mount_, entry.Root, *levels);
        if (where.place == Place::Outside) return {};
        if (where.place == Place::Implied) return {true, std::nullopt};
        HiveKeyNode node = root_;
        for (size_t i = 0; i < where.below.size(); ++i) {
            auto units = RequestUnits(where.below[i]);
            if (!units) return {};
            std::optional<HiveKeyNode> next = reader_.Subkey(node, *units);
            if (!next && i == 0 && systemHive_ &&
                regfile::FoldCase(where.below[i]) == regfile::FoldCase(CurrentControlSet)) {
                next = currentControlSet();
            }
            if (!next) return {};
            node = std::move(*next);
        }
        return {true, std::move(node)};
    }

    // Walks the key's values in their stored order and hands the type and bytes of the first of each folded
    // name asked to take, reading no other value's data. A value whose data is damaged, or of a type that is
    // not read, gives nothing.
    template <class Take>
    void findValues(const HiveKeyNode& key, std::map<std::u16string, std::vector<registry::Value*>>& asked, Take take) {
        size_t left = asked.size();
        reader_.Values(key, [&](const HiveValueNode& value) {
            if (!value.name.decodes) return true;
            auto it = asked.find(folded(value.name.units));
            if (it == asked.end() || it->second.empty()) return true;
            if (winreg::IsSupportedType(value.type)) {
                if (auto bytes = reader_.Data(value)) take(it->second, value.type, *bytes);
            }
            it->second.clear();  // a later value of the same name is hidden by this one
            return --left > 0;
        });
    }

    // CurrentControlSet as the running system links it: the control set that Select\Current names.
    std::optional<HiveKeyNode> currentControlSet() {
        std::optional<HiveKeyNode> select = reader_.Subkey(root_, u"Select");
        if (!select) return std::nullopt;
        registry::Value current;
        std::vector<registry::Value*> one{&current};
        std::map<std::u16string, std::vector<registry::Value*>> asked{{folded(u"Current"), one}};
        std::optional<std::string> name;
        findValues(*select, asked, [&](std::vector<registry::Value*>&, uint32_t type, const std::string& bytes) {
            name = ControlSetName(type, bytes);
        });
        if (!name) return std::nullopt;
        return reader_.Subkey(root_, *RequestUnits(*name));
    }

    std::shared_ptr<platform::InputFile> file_;
    platform::FileStamp stamp_;
    std::unique_ptr<HiveSource> source_;
    HiveReader reader_;
    HiveKeyNode root_;
    Mount mount_;
    bool systemHive_;
    std::string warning_;
    common::Error failure_;
    std::string lastKey_;  // empty: none yet (every entry's Root + NUL + Key is longer)
    resolved last_;
};

}  // namespace

namespace {

common::Result<std::shared_ptr<model::RegistryFetcher>> loadHive(const std::string& path, const std::string& mountText) {
    Mount mount = TRY(ParseMount(mountText));
    auto file = std::make_shared<platform::InputFile>(TRY(platform::InputFile::Open(path)));
    const platform::FileStamp stamp = TRY(file->Stamp());
    std::vector<uint8_t> head(static_cast<size_t>(std::clamp<int64_t>(stamp.size, 0, 4096)));
    head.resize(TRY(file->ReadAt(0, reinterpret_cast<char*>(head.data()), head.size())));
    Recovery recovery = TRY(Recover(path, head));
    auto base = ParseBaseBlock(recovery.baseBlock);
    if (!base) return common::Fail(path + ": " + base.error().Message());
    const uint64_t end = 4096 + uint64_t{base->binsSize};
    if (recovery.runs.empty() && static_cast<uint64_t>(stamp.size) < end) {
        return common::Fail(path + ": damaged registry hive: the file ends at " + std::to_string(stamp.size) +
                            " bytes, inside its hive bins, which end at " + std::to_string(end));
    }
    auto source = std::make_unique<HiveSource>(
        [file](uint64_t offset, char* buf, size_t n) { return file->ReadAt(offset, buf, n); },
        static_cast<uint64_t>(stamp.size), std::move(recovery.runs));
    std::string damage;
    HiveReader reader(*source, *base, [&](const std::string& what) { damage = what; });
    auto failed = [&](const std::string& what) {
        if (source->GetFault() == HiveSource::Fault::ReadFailed) return common::Fail(source->FaultText());
        if (source->GetFault() == HiveSource::Fault::Cut) return common::Fail(path + ": registry hive cut short while it was opened");
        return common::Fail(path + ": damaged registry hive: " + what + (damage.empty() ? "" : " (" + damage + ")"));
    };
    // The first bin's header: where the cell offsets start.
    std::vector<uint8_t> bin(32);
    if (!source->Read(4096, bin)) return failed("");
    Cursor header(bin);
    if (!header.Is(0, "hb") || !header.Is(2, "in") || *header.U32(4) != 0 || *header.U32(8) % 4096 != 0 ||
        *header.U32(8) == 0 || *header.U32(8) > base->binsSize) {
        return failed("the first hive bin's header is damaged");
    }
    std::optional<HiveKeyNode> root = reader.Root();
    if (!root) return failed("the root key cannot be read");
    if (!reader.SubkeyListReadable(*root)) return failed("the root key's subkeys cannot be read");
    return std::make_shared<hiveRegistry>(std::move(file), stamp, std::move(source), *base, std::move(*root),
                                          std::move(mount), std::move(recovery.warning));
}

}  // namespace

common::Result<std::shared_ptr<model::RegistryFetcher>> LoadHive(const std::string& path, const std::string& mountText) {
    // Recovery holds the pages its logs give: more than memory holds ends start-up with a reason, not an abort.
    try {
        return loadHive(path, mountText);
    } catch (const std::bad_alloc&) {
        return common::Fail(path + ": out of memory while reading the registry hive and its transaction logs");
    }
}

}  // namespace regscout::hivefile
