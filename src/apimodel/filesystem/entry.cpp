// JSON text of the filesystem result records, written by hand so the bytes are exactly ours.
#include "apimodel/filesystem/entry.h"

#include "common/jsontext.h"

namespace apimodel::filesystem {
namespace {

constexpr int64_t secondsPerDay = 86400;
// The Gregorian calendar repeats every 400 years, which are exactly this many days.
constexpr int64_t daysPer400Years = 146097;

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

void appendMember(std::string& out, const char* key, const std::optional<Time>& t) {
    if (!t) return;
    out += ",\"";
    out += key;
    out += "\":";
    AppendTime(out, *t);
}

}  // namespace

void AppendTime(std::string& out, Time t) {
    // 0000-01-01T00:00:00Z and 9999-12-31T23:59:59.999999999Z bound what RFC 3339 can write.
    constexpr int64_t first = -62167219200, last = 253402300799;
    if (t.seconds < first) t = {first, 0};
    if (t.seconds > last) t = {last, 999999999};
    // A signed 64-bit nanosecond count reaches only the years 1677 to 2262. Move the day by whole 400-year
    // cycles into 1870..2070, where it fits, and put the cycles back into the year afterwards.
    int64_t days = floorDiv(t.seconds, secondsPerDay);
    int64_t secondOfDay = t.seconds - days * secondsPerDay;
    int64_t cycles = floorDiv(days + daysPer400Years / 2, daysPer400Years);
    int64_t shiftedDays = days - cycles * daysPer400Years;
    common::UnixNanos shifted{(shiftedDays * secondsPerDay + secondOfDay) * 1000000000 + t.nanos};
    std::string text;
    common::AppendRfc3339(text, shifted);
    if (cycles != 0) {
        int year = std::stoi(text.substr(0, 4)) + static_cast<int>(cycles * 400);
        std::string digits = std::to_string(year);
        text.replace(0, 4, std::string(4 - digits.size(), '0') + digits);
    }
    out += '"';
    out += text;
    out += '"';
}

void AppendJson(std::string& out, const Attributes& a) {
    out += '{';
    const size_t open = out.size();
    if (a.IsDirectory) out += "\"isDirectory\":true,";
    if (!a.SizeUnknown) {
        out += "\"sizeInBytes\":";
        out += std::to_string(a.SizeInBytes);
    } else if (out.size() > open) {
        out.pop_back();  // the comma after isDirectory: the next member brings its own
    }
    const size_t members = out.size();
    appendMember(out, "created", a.Created);
    appendMember(out, "lastModified", a.LastModified);
    appendMember(out, "lastAccessed", a.LastAccessed);
    if (!a.FileVersion.empty()) {
        out += ",\"fileVersion\":";
        common::AppendJsonString(out, a.FileVersion);
    }
    if (!a.ProductVersion.empty()) {
        out += ",\"productVersion\":";
        common::AppendJsonString(out, a.ProductVersion);
    }
    // With neither isDirectory nor a size, the first member's comma has nothing before it.
    if (members == open && out.size() > open) out.erase(open, 1);
    out += '}';
}

void AppendJson(std::string& out, const Entry& e) {
    out += "{\"path\":";
    common::AppendJsonString(out, e.Path);
    out += e.Exists ? ",\"exists\":true" : ",\"exists\":false";
    out += ",\"platform\":";
    common::AppendJsonString(out, e.Platform);
    if (e.Attributes) {
        out += ",\"attributes\":";
        AppendJson(out, *e.Attributes);
    }
    if (!e.Error.empty()) {
        out += ",\"error\":";
        common::AppendJsonString(out, e.Error);
    }
    out += '}';
}

std::string EntriesJson(std::span<const Entry> entries) {
    if (entries.empty()) return "null";
    std::string out = "[";
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ',';
        AppendJson(out, entries[i]);
    }
    out += ']';
    return out;
}

}  // namespace apimodel::filesystem
