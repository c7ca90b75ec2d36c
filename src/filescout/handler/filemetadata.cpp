// Gathering one path's metadata and reading version strings through bounds-checked lookups.
#include "filescout/handler/filemetadata.h"

#include <cstdio>

#include "platform/portable/filekind.h"

namespace filescout::handler {
namespace {

using apimodel::filesystem::Entry;
using apimodel::filesystem::Time;

// Where a lookup says its value lies, as an offset into block, once the range is known to lie inside it.
std::optional<size_t> offsetInside(std::span<const uint8_t> block, const void* value, uint64_t byteLength) {
    // Compared as addresses: the lookup may report any pointer, and only one inside the block is used.
    uintptr_t start = reinterpret_cast<uintptr_t>(block.data());
    uintptr_t at = reinterpret_cast<uintptr_t>(value);
    if (at < start || at - start >= block.size()) return std::nullopt;
    uint64_t offset = at - start;
    if (byteLength > block.size() - offset) return std::nullopt;
    return static_cast<size_t>(offset);
}

uint16_t unitAt(std::span<const uint8_t> b, size_t i) { return static_cast<uint16_t>(b[i] | b[i + 1] << 8); }

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | cp >> 6));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | cp >> 12));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | cp >> 18));
        out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// UTF-16LE units to UTF-8, ending at the first NUL unit; unpaired surrogates become U+FFFD.
std::string decodeUtf16(std::span<const uint8_t> bytes) {
    std::string out;
    size_t units = bytes.size() / 2;
    for (size_t i = 0; i < units; ++i) {
        uint32_t u = unitAt(bytes, 2 * i);
        if (u == 0) break;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            uint32_t low = unitAt(bytes, 2 * i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        appendUtf8(out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
    }
    return out;
}

}  // namespace

Time TimeFromFileTime(int64_t count) {
    // Whole seconds and the rest apart, so that times far from 1970 (a count of 0 is 1601) stay exact
    // instead of overflowing a nanosecond count.
    constexpr int64_t perSecond = 10000000, epochDelta = 11644473600;
    int64_t seconds = count / perSecond;
    int64_t rest = count % perSecond;
    if (rest < 0) {
        rest += perSecond;
        --seconds;
    }
    return Time{seconds - epochDelta, static_cast<int32_t>(rest * 100)};
}

void gatherFileDetails(Entry& entry, const platform::FileStatus& status) {
    auto& a = *entry.Attributes;
    if (status.creationTime) a.Created = TimeFromFileTime(*status.creationTime);
    a.LastAccessed = TimeFromFileTime(status.lastAccessTime);
    a.LastModified = TimeFromFileTime(status.lastWriteTime);
}

common::Result<platform::TreeTotal> dirSize(const std::string& path) { return platform::TreeSize(path); }

std::string LeftOutText(const platform::TreeTotal& total) {
    if (total.leftOut == 0) return {};
    std::string text = total.firstLeftOut ? total.firstLeftOut->Message() : std::string("refused");
    text += " (" + std::to_string(total.leftOut) +
            (total.leftOut == 1 ? " folder or entry" : " folders or entries") + " left out)";
    return text;
}

std::optional<std::vector<std::string>> verQueryValueTranslations(std::span<const uint8_t> block, VerQueryFn query) {
    const void* value = nullptr;
    uint32_t length = 0;
    if (!query(block, "\\VarFileInfo\\Translation", &value, &length)) return std::nullopt;
    std::optional<size_t> offset = offsetInside(block, value, length);
    if (!offset || length % 4 != 0) return std::nullopt;
    std::vector<std::string> keys;
    for (size_t i = *offset; i < *offset + length; i += 4) {
        char key[9];
        std::snprintf(key, sizeof key, "%04x%04x", unitAt(block, i), unitAt(block, i + 2));
        keys.emplace_back(key, 8);
    }
    return keys;
}

std::optional<std::string> verQueryValueString(std::span<const uint8_t> block, std::string_view key,
                                               std::string_view name, VerQueryFn query) {
    std::string subBlock = "\\StringFileInfo\\" + std::string(key) + "\\" + std::string(name);
    const void* value = nullptr;
    uint32_t length = 0;
    if (!query(block, subBlock, &value, &length)) return std::nullopt;
    uint64_t bytes = uint64_t{length} * 2;
    std::optional<size_t> offset = offsetInside(block, value, bytes);
    if (!offset) return std::nullopt;
    return decodeUtf16(block.subspan(*offset, static_cast<size_t>(bytes)));
}

std::pair<std::string, std::string> getVersions(const std::string& path, VerQueryFn query) {
    std::optional<std::vector<uint8_t>> block = platform::GetFileVersionInfo(path);
    if (!block) return {};
    std::optional<std::vector<std::string>> keys = verQueryValueTranslations(*block, query);
    if (!keys || keys->empty()) return {};
    // Only the first translation is read; the others are never looked at.
    const std::string& first = keys->front();
    std::string product = verQueryValueString(*block, first, "ProductVersion", query).value_or("");
    std::string file = verQueryValueString(*block, first, "FileVersion", query).value_or("");
    return {std::move(product), std::move(file)};
}

void gatherFileMetaData(logging::Logger& logger, const std::string& path, Entry& entry,
                        const std::function<void(const Entry&)>& known) {
    common::Result<platform::FileStatus> status = platform::Stat(path);
    if (!status) {
        logger.Debugf("target file or directory: %s, was not founded with error: %s", path, status.error());
        return;
    }
    entry.Exists = true;
    entry.Attributes.emplace();
    gatherFileDetails(entry, *status);
    auto& a = *entry.Attributes;
    a.IsDirectory = status->isDirectory;
    a.SizeInBytes = status->size;
    if (known) {
        a.SizeUnknown = a.IsDirectory;
        known(entry);
        a.SizeUnknown = false;
    }
    // Only a regular file whose data is here is opened: opening a FIFO would release its waiting writer into
    // a pipe closed unread, a device may never end, and a file whose data lies elsewhere would be fetched.
    auto [product, file] = platform::portable::ReadsVersionResource(status->kind, status->dataNotLocal)
                               ? getVersions(path)
                               : std::pair<std::string, std::string>();
    a.FileVersion = std::move(file);
    a.ProductVersion = std::move(product);
    if (!a.IsDirectory) return;
    common::Result<platform::TreeTotal> total = dirSize(path);
    if (!total) {
        logger.Errorf("gathering size for directory: %s, with error: %s", path, total.error());
        return;
    }
    // What was refused adds nothing; the size is that of everything that could be read, and the log says
    // what was left out.
    a.SizeInBytes = total->size;
    if (total->leftOut > 0) logger.Errorf("gathering size for directory: %s, with error: %s", path, LeftOutText(*total));
}

}  // namespace filescout::handler
