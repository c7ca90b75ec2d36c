// Lookups in a registry export through its index: a key's state is worked out from its own [key] lines and
// those of its parents, in file order, exactly as reading the whole file into a tree would leave it.
#include "regscout/regfile/exportregistry.h"

#include <algorithm>
#include <new>

#include "common/exception/exception.h"
#include "regscout/regfile/keypath.h"
#include "regscout/winreg/valuetext.h"
#include "regscout/winreg/win.h"

namespace regscout::regfile {
namespace {

// A lookup reads little at first: most [key] lines it checks are short, and most sections are small.
constexpr size_t lookupRead = 4096;
// The values of one key kept for later entries of the same request; a larger key is read again each time.
constexpr size_t keptValueBytes = 1u << 20;

// Whether the [key] line naming path is one that could have given the mark: another path of the same hash
// does, while a line of another hash means the bytes at that offset changed.
bool fitsMark(const ExportIndex::Mark& mark, std::string_view path) {
    std::vector<uint64_t> hashes = PrefixHashes(path);
    if (mark.GetKind() != ExportIndex::Kind::Below) return hashes.back() == mark.hash;
    return std::find(hashes.begin() + 1, hashes.end() - 1, mark.hash) < hashes.end() - 1;
}

bool isBelow(std::string_view parent, std::string_view path) {
    return path.size() > parent.size() && path.starts_with(parent) && path[parent.size()] == '\\';
}

}  // namespace

ExportRegistry::ExportRegistry(ReadAt read, StampFn stamp, std::optional<platform::FileStamp> indexed,
                               std::string fileName, ExportFormat format, ExportIndex index)
    : stamp_(std::move(stamp)), file_(std::move(fileName)), format_(format), index_(std::move(index)),
      indexed_(indexed) {
    read_ = [this, read = std::move(read)](uint64_t offset, char* buf, size_t n) {
        auto got = read(offset, buf, n);
        if (!got) readFailed_ = true;
        return got;
    };
}

common::Error ExportRegistry::changed(std::string what) const {
    return common::Error(file_ + ": changed since start-up: " + what);
}

void ExportRegistry::fault(const common::Error& cause) {
    if (!fault_) fault_ = exception::New(readFailed_ ? "ErrRegistryFileRead" : "ErrRegistryFileChanged", cause);
}

common::Error ExportRegistry::SourceFault() {
    if (!stamp_ || !indexed_) return fault_;
    auto now = stamp_();
    if (!now) {
        readFailed_ = true;
        fault(now.error());
    } else if (*now != *indexed_) {
        // A change seen here explains any earlier fault best.
        fault_ = exception::New("ErrRegistryFileChanged", changed(platform::StampDifference(*indexed_, *now)));
    }
    return fault_;
}

common::Result<KeyLine> ExportRegistry::keyLineAt(const ExportIndex::Mark& mark) {
    ExportParser parser(read_, format_, mark.Offset(), file_, lookupRead);
    auto item = parser.Next();
    if (!item && readFailed_) return common::Fail(item.error());
    if (!item || *item != ExportParser::Item::Key || parser.ItemOffset() != mark.Offset()) {
        return common::Fail(changed("no [key] line at offset " + std::to_string(mark.Offset())));
    }
    KeyLine line = parser.Key();
    bool removal = mark.GetKind() == ExportIndex::Kind::Removal;
    if (line.remove != removal || !fitsMark(mark, FoldedPath(line.root, line.path))) {
        return common::Fail(changed("[key] line at offset " + std::to_string(mark.Offset()) + " is another"));
    }
    return line;
}

common::Result<ExportRegistry::Key> ExportRegistry::resolvePath(std::string path) {
    std::vector<uint64_t> hashes = PrefixHashes(path);
    // The last removal of the key or of a parent: only [key] lines after it count.
    uint64_t removed = 0;
    size_t end = path.find('\\');
    for (size_t level = 1; level < hashes.size(); ++level) {
        end = path.find('\\', end + 1);
        std::string_view prefix = std::string_view(path).substr(0, end);
        auto marks = index_.Find(hashes[level]);
        for (auto m = marks.rbegin(); m != marks.rend() && m->Offset() > removed; ++m) {
            if (m->GetKind() != ExportIndex::Kind::Removal) continue;
            auto line = TRY(keyLineAt(*m));
            if (FoldedPath(line.root, line.path) == prefix) {
                removed = m->Offset();
                break;
            }
        }
    }
    // It exists when a later [key] line names it or a key below it; its own sections hold its values.
    Key key{path, false, {}};
    bool found = false;
    auto marks = index_.Find(hashes.back());
    for (auto m = marks.rbegin(); m != marks.rend() && m->Offset() > removed; ++m) {
        if (m->GetKind() == ExportIndex::Kind::Removal) continue;
        bool section = m->GetKind() == ExportIndex::Kind::Section;
        if (!found) {  // names are compared, so that another path of the same hash is never taken for this one
            auto line = TRY(keyLineAt(*m));
            std::string named = FoldedPath(line.root, line.path);
            if (!(section ? named == path : isBelow(path, named))) continue;
            found = true;
        }
        if (section) key.sections.push_back(m->Offset());
    }
    std::reverse(key.sections.begin(), key.sections.end());
    key.exists = found || hashes.size() == 1;  // the roots always exist
    return key;
}

const ExportRegistry::Key* ExportRegistry::resolve(const model::RegEntry& entry) {
    auto levels = SplitKeyPath(entry.WinPath());
    if (!levels || !winreg::possibleRootKeys.contains(entry.Root)) return nullptr;
    std::string joined;
    for (const std::string& level : *levels) joined += (joined.empty() ? "" : "\\") + level;
    std::string path = FoldedPath(entry.Root, joined);
    if (last_.path != path) {
        auto key = resolvePath(std::move(path));
        if (!key) {
            fault(key.error());
            return nullptr;
        }
        last_ = std::move(*key);
    }
    return last_.exists ? &last_ : nullptr;
}

bool ExportRegistry::IsKeyExists(const model::RegEntry& entry, bool) { return resolve(entry) != nullptr; }

common::Result<std::map<std::string, HiveValue>> ExportRegistry::readValues(const Key& key,
                                                                           const std::set<std::string>& wanted,
                                                                           bool& complete) {
    std::map<std::string, HiveValue> values;
    size_t keptBytes = 0;
    complete = true;
    for (uint64_t offset : key.sections) {
        ExportParser parser(read_, format_, offset, file_, lookupRead);
        parser.keep = [&](std::string_view name) { return complete || wanted.contains(FoldCase(name)); };
        auto item = TRY(parser.Next());
        if (item != ExportParser::Item::Key || parser.ItemOffset() != offset) {
            return common::Fail(changed("no [key] line at offset " + std::to_string(offset)));
        }
        std::string named = FoldedPath(parser.Key().root, parser.Key().path);
        if (parser.Key().remove || (named != key.path && PrefixHashes(named).back() != PrefixHashes(key.path).back())) {
            return common::Fail(changed("[key] line at offset " + std::to_string(offset) + " is another"));
        }
        if (named != key.path) continue;  // another path of the same hash
        while (TRY(parser.Next()) == ExportParser::Item::Value) {
            ValueLine& line = parser.Value();
            std::string name = FoldCase(line.value.name);
            if (line.remove) {
                values.erase(name);
                continue;
            }
            if (!complete && !wanted.contains(name)) continue;
            keptBytes += name.size() + line.value.bytes.size();
            values[name] = std::move(line.value);
            if (complete && keptBytes > keptValueBytes) {
                complete = false;
                std::erase_if(values, [&](const auto& v) { return !wanted.contains(v.first); });
            }
        }
    }
    return values;
}

model::FetchResult ExportRegistry::FetchKVs(const model::RegEntry& entry, bool) {
    const Key* key = resolve(entry);
    if (!key) return model::KeyNotOpened(entry, fault_ ? fault_ : model::KeyNotFound());
    std::set<std::string> wanted;
    for (const std::string& name : entry.Values) wanted.insert(FoldCase(name));
    std::map<std::string, HiveValue> read;
    const std::map<std::string, HiveValue>* values = values_ && values_->path == key->path ? &values_->byName : nullptr;
    if (!values) {
        bool complete = false;
        auto got = readValues(*key, wanted, complete);
        if (!got) {
            fault(got.error());
            return model::KeyNotOpened(entry, fault_);
        }
        if (complete) {
            values_ = Values{key->path, std::move(*got)};
            values = &values_->byName;
        } else {
            read = std::move(*got);
            values = &read;
        }
    }
    model::FetchResult result;
    for (const std::string& name : entry.Values) {
        registry::Value value{name, "", false};
        auto it = name.find('\0') == std::string::npos ? values->find(FoldCase(name)) : values->end();
        if (it != values->end()) {
            if (auto text = winreg::ValueText(it->second.type, it->second.bytes)) value = {name, std::move(*text), true};
        }
        result.values[name] = std::move(value);
    }
    return result;
}

namespace {

common::Result<std::shared_ptr<ExportRegistry>> loadExport(const std::string& path) {
    auto file = std::make_shared<platform::InputFile>(TRY(platform::InputFile::Open(path)));
    platform::FileStamp before = TRY(file->Stamp());
    ReadAt read = [file](uint64_t offset, char* buf, size_t n) { return file->ReadAt(offset, buf, n); };
    ExportParser parser = TRY(ExportParser::Open(read, path));
    ExportIndex index = TRY(ExportIndex::Build(parser));
    if (TRY(file->Stamp()) != before) return common::Fail(path + ": the file changed while it was read");
    return std::make_shared<ExportRegistry>(
        std::move(read), [file] { return file->Stamp(); }, before, path, parser.Format(), std::move(index));
}

}  // namespace

common::Result<std::shared_ptr<ExportRegistry>> LoadExport(const std::string& path) {
    // Start-up ends with a reason, not an abort, when the index of a huge export does not fit in memory.
    try {
        return loadExport(path);
    } catch (const std::bad_alloc&) {
        return common::Fail(path + ": out of memory while reading the registry export");
    }
}

common::Result<std::shared_ptr<ExportRegistry>> ReadExport(std::string bytes, std::string fileName) {
    auto held = std::make_shared<const std::string>(std::move(bytes));
    ReadAt read = [held, memory = MemoryReader(*held)](uint64_t offset, char* buf, size_t n) {
        return memory(offset, buf, n);
    };
    ExportParser parser = TRY(ExportParser::Open(read, fileName));
    ExportIndex index = TRY(ExportIndex::Build(parser));
    return std::make_shared<ExportRegistry>(std::move(read), nullptr, std::nullopt, std::move(fileName), parser.Format(),
                                            std::move(index));
}

}  // namespace regscout::regfile
