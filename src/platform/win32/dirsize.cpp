// Directory tree size on Windows: directories listed in parallel with FindFirstFileExW, links never followed.
#include "platform/dirsize.h"

#include <atomic>
#include <string>
#include <vector>

#include "platform/cpus.h"
#include "platform/portable/treewalk.h"
#include "platform/win32/fileattr.h"
#include "platform/win32/handle.h"
#include "platform/win32/utf.h"
#include "platform/win32/winpath.h"
#include "platform/win32/wow64fs.h"

namespace platform {
namespace {

std::wstring join(const std::wstring& dir, std::wstring_view name) {
    std::wstring out;
    out.reserve(dir.size() + 1 + name.size());
    out = dir;
    if (out.empty() || out.back() != L'\\') out.push_back(L'\\');
    out.append(name);
    return out;
}

HANDLE findFirst(const std::wstring& pattern, WIN32_FIND_DATAW* fd) {
    HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, fd, FindExSearchNameMatch, nullptr,
                                  FIND_FIRST_EX_LARGE_FETCH);
    if (h != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_INVALID_PARAMETER) return h;
    // Systems before Windows 7 know neither the basic information level nor large fetches.
    return ::FindFirstFileExW(pattern.c_str(), FindExInfoStandard, fd, FindExSearchNameMatch, nullptr, 0);
}

struct noContext {};

// Lists directories for one thread of the walk. Redirection is a per-thread setting, so every thread
// turns it off for itself: a 32-bit build must count the real system directory, as it does on the first.
class lister {
public:
    using Dir = std::wstring;
    explicit lister(const noContext&) {}

    common::Status List(const std::wstring& dir, std::vector<std::wstring>& subdirs, portable::Listed& listed,
                        const std::atomic<bool>& stop) {
        WIN32_FIND_DATAW fd{};
        win32::FindHandle find(findFirst(join(dir, L"*"), &fd));
        if (!find) {
            DWORD err = ::GetLastError();
            if (err == ERROR_FILE_NOT_FOUND) return {};  // a drive root with nothing on it
            return common::Fail(win32::PathError("FindFirstFile", win32::DisplayPath(dir), err));
        }
        do {
            std::wstring_view name = fd.cFileName;
            if (name == L"." || name == L"..") continue;
            if (stop.load(std::memory_order_relaxed)) return {};
            ++listed.entries;
            DWORD a = fd.dwFileAttributes;
            // A junction or symbolic link to a directory is an entry of its own: its size, never its target.
            if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
                subdirs.push_back(join(dir, name));
            } else {
                listed.size += static_cast<int64_t>(uint64_t{fd.nFileSizeHigh} << 32 | fd.nFileSizeLow);
            }
        } while (::FindNextFileW(find.get(), &fd));
        DWORD err = ::GetLastError();
        if (err != ERROR_NO_MORE_FILES) {
            return common::Fail(win32::PathError("FindNextFile", win32::DisplayPath(dir), err));
        }
        return {};
    }

private:
    win32::FsRedirectionOff realFiles_;
};

}  // namespace

common::Result<int64_t> TreeSize(std::string_view path) {
    // The extended form from the start: paths below the directory may pass MAX_PATH even when it does not.
    std::wstring start = TRY(win32::ToWin32Path(path, "GetFileAttributesEx", true));
    win32::FsRedirectionOff realFiles;
    WIN32_FILE_ATTRIBUTE_DATA data = TRY(win32::QueryAttributes(start, path));
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return static_cast<int64_t>(uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow);
    }
    return portable::WalkTree<lister>(std::move(start), noContext{}, UsableProcessors());
}

}  // namespace platform
