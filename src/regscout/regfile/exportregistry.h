// A RegistryFetcher over a registry export, answering exactly as the live reader does.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "regscout/model/reg.h"
#include "regscout/regfile/hive.h"

namespace regscout::regfile {

class ExportRegistry final : public model::RegistryFetcher {
public:
    explicit ExportRegistry(Hive hive) : hive_(std::move(hive)) {}

    model::FetchResult FetchKVs(const model::RegEntry& entry, bool is64) override;
    // An export has no registry views; the flag it gives is passed back to it and ignored.
    bool Is64BitWindows() override { return true; }
    bool IsKeyExists(const model::RegEntry& entry, bool is64) override;

private:
    const HiveKey* open(const model::RegEntry& entry) const;

    Hive hive_;
};

// Reads and parses the export at path; errors name the file and, for a parse error, the line.
common::Result<std::shared_ptr<ExportRegistry>> LoadExport(const std::string& path);

}  // namespace regscout::regfile
