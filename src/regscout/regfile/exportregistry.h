// A RegistryFetcher over a registry export, answering exactly as the live reader does. Start-up checks the
// whole export in one pass and keeps only an index of its [key] lines; each lookup re-reads the sections of
// the key asked, so that a large export costs reading time, not memory.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/inputfile.h"
#include "regscout/model/reg.h"
#include "regscout/regfile/index.h"

namespace regscout::regfile {

class ExportRegistry final : public model::RegistryFetcher {
public:
    // What tells whether the bytes changed since the index was built; none for bytes that cannot change.
    using StampFn = std::function<common::Result<platform::FileStamp>()>;

    // indexed: the stamp the bytes had when the index was built.
    ExportRegistry(ReadAt read, StampFn stamp, std::optional<platform::FileStamp> indexed, std::string fileName,
                   ExportFormat format, ExportIndex index);
    ExportRegistry(const ExportRegistry&) = delete;
    ExportRegistry& operator=(const ExportRegistry&) = delete;

    model::FetchResult FetchKVs(const model::RegEntry& entry, bool is64) override;
    // An export has no registry views; the flag it gives is passed back to it and ignored.
    bool Is64BitWindows() override { return true; }
    bool IsKeyExists(const model::RegEntry& entry, bool is64) override;
    // "ErrRegistryFileChanged" once the file is seen to differ from the one indexed (its size, last-write time
    // or change time, or a [key] line that is no longer where it was), "ErrRegistryFileRead" once reading it failed:
    // the answers are then in doubt.
    common::Error SourceFault() override;

private:
    // The state of one key after the whole file: whether it exists, and its sections since its last removal.
    struct Key {
        std::string path;  // FoldedPath
        bool exists = false;
        std::vector<uint64_t> sections;
    };
    // The values of the last key read, when they were small enough to keep: folded name to value.
    struct Values {
        std::string path;
        std::map<std::string, HiveValue> byName;
    };

    const Key* resolve(const model::RegEntry& entry);
    common::Result<Key> resolvePath(std::string path);
        // The [key] line of a mark, checked against the mark.
    common::Result<KeyLine> keyLineAt(const ExportIndex::Mark& mark);
    // The key's values after all its sections: every one while they stay small (complete), else those wanted.
    common::Result<std::map<std::string, HiveValue>> readValues(const Key& key, const std::set<std::string>& wanted,
                                                                bool& complete);
    common::Error changed(std::string what) const;
    void fault(const common::Error& cause);

    ReadAt read_;
    StampFn stamp_;
    std::string file_;
    ExportFormat format_;
    ExportIndex index_;
    std::optional<platform::FileStamp> indexed_;
    common::Error fault_;
    bool readFailed_ = false;
    Key last_;  // the last key resolved: a request names a key for its existence and again for its values
    std::optional<Values> values_;
};

// Opens and indexes the export at path (UTF-8). Errors name the file and, for a damaged export, the line.
common::Result<std::shared_ptr<ExportRegistry>> LoadExport(const std::string& path);

// The same over bytes in memory; fileName is used in errors.
common::Result<std::shared_ptr<ExportRegistry>> ReadExport(std::string bytes, std::string fileName);

}  // namespace regscout::regfile
