// Choosing the registry reader at start-up.
#include "regscout/app/fetcher.h"

#include "platform/readfile.h"
#include "platform/registry.h"
#include "regscout/hivefile/hiveregistry.h"
#include "regscout/hivefile/signature.h"
#include "regscout/model/registry_mock.h"
#include "regscout/regfile/exportregistry.h"
#include "regscout/regfile/parser.h"
#include "regscout/winreg/win.h"

namespace regscout::app {

common::Result<std::shared_ptr<model::RegistryFetcher>> SelectFetcher(const model::RegistryPluginConfig& cfg) {
    if (!cfg.RegistryFile.empty()) {
        // Checked before either reader opens it: a FIFO or a device would make start-up wait, or read, for ever.
        TRY(platform::OpenRegularFile(cfg.RegistryFile));
        // The hive signature decides first, so only a file without it is tried as an export.
        // RegistryMount matters to a hive alone.
        if (hivefile::HasHiveSignature(cfg.RegistryFile)) return hivefile::LoadHive(cfg.RegistryFile, cfg.RegistryMount);
        auto exported = regfile::LoadExport(cfg.RegistryFile);
        // Only the verdict "not an export at all" is reworded to name both accepted formats. Any
        // other failure of LoadExport keeps its own message and leaves through the TRY below.
        if (!exported && regfile::IsNotAnExport(exported.error(), cfg.RegistryFile)) {
            return common::Fail(cfg.RegistryFile + ": neither a registry hive nor a registry export: its first line is "
                                                   "neither a hive's \"regf\" nor \"Windows Registry Editor Version "
                                                   "5.00\" or \"REGEDIT4\"");
        }
        return std::shared_ptr<model::RegistryFetcher>(TRY(std::move(exported)));
    }
    // Reached only when no file is configured: a configured file that cannot be read is an error
    // and never falls back to the live registry or the mock.
    if (platform::registry::Available()) return std::make_shared<winreg::Registry>();
    return std::shared_ptr<model::RegistryFetcher>(model::RegMock);
}

}  // namespace regscout::app
