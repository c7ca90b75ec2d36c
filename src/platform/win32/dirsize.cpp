// Directory tree size on Windows: an iterative walk over FindFirstFileExW listings, links never followed.
#include "platform/dirsize.h"

#include <algorithm>
#include <vector>

#include "platform/win32/fileattr.h"
#include "platform/win32/handle.h"
#include "platform/win32/utf.h"
#include "platform/win32/winpath.h"
#include "platform/win32/wow64fs.h"

namespace platform {
namespace {

std::wstring join(const std::wstring& dir, std::wstring_view name) {
    std::wstring out = dir;
    if (out.empty() || out.back() != L'\\') out.push_back(L'\\');
    out.append(name);
    return out;
}

struct Found {
    std::string key;  // UTF-8 name: the sort order is that of the bytes, as on every target
    std::wstring name;
    bool descend = false;
    int64_t size = 0;
};

HANDLE findFirst(const std::wstring& pattern, WIN32_FIND_DATAW* fd) {
    HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, fd, FindExSearchNameMatch, nullptr,
                                  FIND_FIRST_EX_LARGE_FETCH);
    if (h != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_INVALID_PARAMETER) return h;
    // Systems before Windows 7 know neither the basic information level nor large fetches.
    return ::FindFirstFileExW(pattern.c_str(), FindExInfoStandard, fd, FindExSearchNameMatch, nullptr, 0);
}

// The entries of one directory, sorted; directories that are not links are marked for descent.
common::Result<std::vector<Found>> list(const std::wstring& dir) {
    std::vector<Found> entries;
    WIN32_FIND_DATAW fd{};
    win32::FindHandle find(findFirst(join(dir, L"*"), &fd));
    if (!find) {
        DWORD err = ::GetLastError();
        if (err == ERROR_FILE_NOT_FOUND) return entries;  // a drive root with nothing on it
        return common::Fail(win32::PathError("FindFirstFile", win32::DisplayPath(dir), err));
    }
    do {
        std::wstring_view name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        Found f;
        f.key = win32::Narrow(name);
        f.name = name;
        DWORD a = fd.dwFileAttributes;
        f.descend = (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT);
        f.size = static_cast<int64_t>(uint64_t{fd.nFileSizeHigh} << 32 | fd.nFileSizeLow);
        entries.push_back(std::move(f));
    } while (::FindNextFileW(find.get(), &fd));
    DWORD err = ::GetLastError();
    if (err != ERROR_NO_MORE_FILES) return common::Fail(win32::PathError("FindNextFile", win32::DisplayPath(dir), err));
    std::sort(entries.begin(), entries.end(), [](const Found& a, const Found& b) { return a.key < b.key; });
    return entries;
}

}  // namespace

common::Result<int64_t> TreeSize(std::string_view path) {
    // The extended form from the start: paths below the directory may pass MAX_PATH even when it does not.
    std::wstring start = TRY(win32::ToWin32Path(path, "GetFileAttributesEx", true));
    win32::FsRedirectionOff realFiles;
    WIN32_FILE_ATTRIBUTE_DATA data = TRY(win32::QueryAttributes(start, path));
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return static_cast<int64_t>(uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow);
    }
    int64_t total = 0;
    // Directories still to list. Each is listed on its own, so the work can later be shared among threads.
    std::vector<std::wstring> pending{start};
    while (!pending.empty()) {
        std::wstring dir = std::move(pending.back());
        pending.pop_back();
        std::vector<Found> entries = TRY(list(dir));
        // Pushed in descending order, so that subdirectories are taken in ascending order.
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            if (it->descend) pending.push_back(join(dir, it->name)); else total += it->size;
        }
    }
    return total;
}

}  // namespace platform
