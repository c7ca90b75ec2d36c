// One requested registry key and the interface through which the command reads a registry.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "apimodel/registry/value.h"
#include "base/error.h"

namespace regscout::model {

struct RegEntry {
    std::string Root;                 // one of the six root names, compared exactly
    std::string Key;                  // sub-key path; backslashes or slashes separate levels
    std::vector<std::string> Values;  // value names to read; empty asks only whether the key exists
    // Key names may hold slashes ("text/plain"): set, only backslashes separate levels and Key is opened as
    // written. The command sets it for a second try when the path with slashes as separators names no key.
    bool KeepSlashes = false;

    // The reported path: Root alone when Key is blank, else Root, a backslash and Key unchanged.
    std::string FullPath() const;
    // The path opened below the root: Key with every slash turned into a backslash, or Key as written when
    // KeepSlashes is set.
    std::string WinPath() const;
};

// Value name to its result; one entry per distinct name.
using ValueMap = std::map<std::string, registry::Value>;

// What FetchKVs gives: the values read, and the error of a key that could not be opened (values may still be set).
struct FetchResult {
    ValueMap values;
    common::Error error;
};

// The answer for a key that could not be opened: every value asked for is missing, and error says why.
FetchResult KeyNotOpened(const RegEntry& entry, common::Error error);

// Why a key that a registry file does not hold could not be opened: the text Windows gives for a missing key.
common::Error KeyNotFound();

class RegistryFetcher {
public:
    virtual ~RegistryFetcher() = default;
    virtual FetchResult FetchKVs(const RegEntry& entry, bool is64) = 0;
    virtual bool Is64BitWindows() = 0;
    virtual bool IsKeyExists(const RegEntry& entry, bool is64) = 0;
    // Why the answers read so far cannot be trusted (a registry file changed under the reader), or no error.
    virtual common::Error SourceFault() { return {}; }
    // The text of a WARN line to log once logging has started (what opening the source could not do), or "".
    virtual std::string StartupWarning() const { return {}; }
};

}  // namespace regscout::model
