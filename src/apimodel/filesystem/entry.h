// Filesystem result records, one Entry per requested path, and their compact JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace apimodel::filesystem {

// A point in time in UTC: whole seconds since 1970-01-01T00:00:00Z (negative before) and the
// nanoseconds into that second (0 to 999999999).
struct Time {
    int64_t seconds = 0;
    int32_t nanos = 0;
};

struct Attributes {
    bool IsDirectory = false;
    int64_t SizeInBytes = 0;
    std::optional<Time> Created;
    std::optional<Time> LastModified;
    std::optional<Time> LastAccessed;
    std::string FileVersion;
    std::string ProductVersion;
    // Set while a directory's walk has not finished: the size is then left out rather than shown short.
    bool SizeUnknown = false;
};

struct Entry {
    std::string Path;
    bool Exists = false;
    std::string Platform;
    // Present exactly when the path was found.
    std::optional<filesystem::Attributes> Attributes;
    // Why the entry is not whole (its work did not finish in time); written last, and only when set.
    std::string Error{};
};

// Appends a time as RFC 3339 UTC text with the fraction trimmed of trailing zeros. Times before year 0 or
// after year 9999, which the four-digit form cannot hold, are written as the nearest time it can.
void AppendTime(std::string& out, Time t);

// {"isDirectory":..,"sizeInBytes":..,...}: keys in field order, optional ones left out when empty or false.
void AppendJson(std::string& out, const Attributes& a);
// {"path":..,"exists":..,"platform":..,"attributes":{..}}.
void AppendJson(std::string& out, const Entry& e);

// The list as a JSON array without spaces. A list that never received an entry is written as null.
std::string EntriesJson(std::span<const Entry> entries);

}  // namespace apimodel::filesystem
