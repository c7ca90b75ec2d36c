// An in-memory stand-in for the registry reader over a fixed table of keys.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "regscout/model/reg.h"

namespace regscout::model {

// The built-in keys the mock knows, in order.
extern const std::vector<RegEntry> DefaultKeys;

class RegistryMock final : public RegistryFetcher {
public:
    // Fills the table from DefaultKeys under each entry's FullPath(); a repeated path replaces the earlier one.
    void Init();
    // Every value name of the stored entry (not of the request) as existing with no data; "key not found" else.
    FetchResult FetchKVs(const RegEntry& entry, bool is64) override;
    bool Is64BitWindows() override { return true; }
    bool IsKeyExists(const RegEntry& entry, bool is64) override;

private:
    std::map<std::string, RegEntry> regEntries;
};

std::shared_ptr<RegistryMock> NewRegistryMock();

// The instance made and filled at start-up.
extern const std::shared_ptr<RegistryMock> RegMock;

}  // namespace regscout::model
