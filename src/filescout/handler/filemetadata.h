// Metadata of one requested path: status, times, directory size and the version strings.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apimodel/filesystem/entry.h"
#include "base/error.h"
#include "common/logging/logger.h"
#include "platform/dirsize.h"
#include "platform/filestat.h"
#include "platform/versioninfo.h"

namespace filescout::handler {

// The lookup in a version-information block; platform::VerQueryValue unless a test supplies another.
using VerQueryFn = bool (*)(std::span<const uint8_t> block, std::string_view subBlock, const void** value,
                            uint32_t* length);

// Fills Exists and Attributes of entry (whose Path and Platform the caller has set) for the path looked up,
// logging through logger: a missing path at DEBUG, a failed directory walk, or one that left folders or
// entries out for lack of access, at ERROR.
// known, when given, is called once the status is in, with the entry as far as it is known then (a
// directory's size unknown): what is told if the rest never comes.
void gatherFileMetaData(logging::Logger& logger, const std::string& path, apimodel::filesystem::Entry& entry,
                        const std::function<void(const apimodel::filesystem::Entry&)>& known = {});

// Sets the three times of entry's Attributes from the status.
void gatherFileDetails(apimodel::filesystem::Entry& entry, const platform::FileStatus& status);

// The instant of a count of 100-ns intervals since 1601-01-01T00:00:00Z.
apimodel::filesystem::Time TimeFromFileTime(int64_t count);

common::Result<platform::TreeTotal> dirSize(const std::string& path);

// The error text of a walk that left folders or entries out: the first one's error and how many; empty
// when nothing was left out.
std::string LeftOutText(const platform::TreeTotal& total);

// The product version and the file version (in this order) under the first translation of the file's
// version resource; either is empty when missing.
std::pair<std::string, std::string> getVersions(const std::string& path, VerQueryFn query = platform::VerQueryValue);

// The translation keys ("040904b0") of a block, or none when the lookup fails or reports a range outside it.
std::optional<std::vector<std::string>> verQueryValueTranslations(std::span<const uint8_t> block,
                                                                  VerQueryFn query = platform::VerQueryValue);

// A string value under a translation key, or none when the lookup fails or reports a range outside the block.
std::optional<std::string> verQueryValueString(std::span<const uint8_t> block, std::string_view key,
                                               std::string_view name, VerQueryFn query = platform::VerQueryValue);

}  // namespace filescout::handler
