// Directory tree size on Windows: directories listed in parallel with FindFirstFileExW, each entry's own
// status taken by name in the extended form (no MAX_PATH limit: 32,767 characters), links never followed.
#include "platform/dirsize.h"

#include <atomic>
#include <string>
#include <vector>

#include "platform/cpus.h"
#include "platform/portable/reparse.h"
#include "platform/portable/treewalk.h"
#include "platform/portable/vanished.h"
#include "platform/win32/fileattr.h"
#include "platform/win32/handle.h"
#include "platform/win32/ntstatus.h"
#include "platform/win32/stallseam.h"
#include "platform/win32/utf.h"
#include "platform/win32/winpath.h"
#include "platform/win32/wow64fs.h"
#include "platform/workhelper.h"

namespace platform {
namespace {

using portable::EntryKind;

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

// findFirst, given a moment to settle when the directory is held open by one who removes it: that open
// turns the listing away with a sharing violation (Wine's listing does not share deletion; Wine may also
// call the name invalid meanwhile, which a name just listed is not), and once it is closed the directory
// is gone. The waits double, 127 ms in all: on a busy machine the remover may not run again for a while. One
// held for another reason goes on failing, and is left out as refused.
HANDLE findFirstSettled(const std::wstring& pattern, WIN32_FIND_DATAW* fd) {
    constexpr DWORD lastWaitMs = 64;
    for (DWORD waitMs = 1;; waitMs *= 2) {
        HANDLE h = findFirst(pattern, fd);
        if (h != INVALID_HANDLE_VALUE || waitMs > lastWaitMs) return h;
        DWORD err = ::GetLastError();
        if (err != ERROR_SHARING_VIOLATION && err != ERROR_INVALID_NAME) return h;
        ::Sleep(waitMs);
    }
}

// The walk's start, in the extended form: a directory below it that was listed and has gone since adds
// nothing, while the start itself is no such entry.
struct rootPath {
    std::wstring path;
};

// What became of the entry the call that just failed with err looked at.
portable::WalkMiss missOf(DWORD err) { return portable::WalkMissWin32(err, win32::LastNtStatus()); }

// Whether a directory whose listing failed has gone since, as its status now says: a listing can meet the
// removal half-way and fail otherwise (Wine then says the name is invalid). One still there keeps the error.
bool goneSince(const std::wstring& dir) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    DWORD err = 0;
    uint32_t status = 0;
    return !win32::AttributeData(dir, data, err, &status) &&
           portable::WalkMissWin32(err, status) == portable::WalkMiss::Vanished;
}

// Lists directories for one thread of the walk. The listing gives the names and what each entry is; the
// size comes from the entry's own status, because NTFS brings the size kept in the directory up to date
// lazily (a file still open for writing, or written through another hard link, shows an old size there).
// Redirection is a per-thread setting, so every thread turns it off for itself: a 32-bit build must count
// the real system directory, as it does on the first.
class lister {
public:
    using Dir = std::wstring;
    // The walk's watcher reads progress: a step before every call that may wait for the device shows a thread
    // stuck in one.
    lister(const rootPath& root, portable::Progress& progress) : root_(root), progress_(progress) {}

    common::Status List(const std::wstring& dir, std::vector<std::wstring>& subdirs, portable::Listed& listed,
                        const std::atomic<bool>& stop) {
        const bool isRoot = dir == root_.path;
        const std::string shown = win32::DisplayPath(dir);
        WhereNote where(shown);
        if (win32::StallsHere(shown)) return common::Fail(win32::StallUntilCancelled("FindFirstFile", shown));
        WIN32_FIND_DATAW fd{};
        win32::FindHandle find(findFirstSettled(join(dir, L"*"), &fd));
        if (!find) {
            DWORD err = ::GetLastError();
            if (err == ERROR_FILE_NOT_FOUND) return {};  // a drive root with nothing on it
            portable::WalkMiss miss = isRoot ? portable::WalkMiss::Ends : missOf(err);
            if (!isRoot && (miss == portable::WalkMiss::Vanished || goneSince(dir))) return {};
            if (miss == portable::WalkMiss::Denied) {
                listed.LeaveOut([&] { return win32::PathError("FindFirstFile", win32::DisplayPath(dir), err); });
                return {};
            }
            return common::Fail(win32::PathError("FindFirstFile", win32::DisplayPath(dir), err));
        }
        entry_ = join(dir, L"");
        const size_t base = entry_.size();
        do {
            std::wstring_view name = fd.cFileName;
            if (name == L"." || name == L"..") continue;
            if (stop.load(std::memory_order_relaxed)) return {};
            ++listed.entries;
            entry_.resize(base);
            entry_.append(name);
            // A junction or symbolic link is an entry of its own: its size, never its target. Other reparse
            // points (cloud folders, deduplicated files) are what their directory bit says.
            if (portable::KindOf(fd.dwFileAttributes, fd.dwReserved0) == EntryKind::Directory) {
                subdirs.push_back(entry_);
                continue;
            }
            // A file whose data lies elsewhere is not opened at all. Its listed size is current: a file
            // written on this machine has its data here.
            if (portable::DataNotLocal(fd.dwFileAttributes)) {
                listed.Add(win32::SizeOf(fd.nFileSizeHigh, fd.nFileSizeLow));
                continue;
            }
            // The entry's status, as a lookup by its path gives it; one removed since the listing adds nothing.
            WIN32_FILE_ATTRIBUTE_DATA data{};
            DWORD err = 0;
            uint32_t status = 0;
            progress_.Step();
            if (!win32::AttributeData(entry_, data, err, &status)) {
                portable::WalkMiss miss = portable::WalkMissWin32(err, status);
                if (miss == portable::WalkMiss::Vanished) continue;
                if (miss == portable::WalkMiss::Denied) {
                    listed.LeaveOut(
                        [&] { return win32::PathError("GetFileAttributesEx", win32::DisplayPath(entry_), err); });
                    continue;
                }
                return common::Fail(win32::PathError("GetFileAttributesEx", win32::DisplayPath(entry_), err));
            }
            listed.Add(win32::SizeOf(data));
        } while ((progress_.Step(), ::FindNextFileW(find.get(), &fd)));
        DWORD err = ::GetLastError();
        if (err == ERROR_NO_MORE_FILES) return {};
        // A directory removed (or refused) while it was listed: what was listed before counts, the rest has gone.
        portable::WalkMiss miss = isRoot ? portable::WalkMiss::Ends : missOf(err);
        if (miss == portable::WalkMiss::Vanished) return {};
        if (miss == portable::WalkMiss::Denied) {
            listed.LeaveOut([&] { return win32::PathError("FindNextFile", win32::DisplayPath(dir), err); });
            return {};
        }
        return common::Fail(win32::PathError("FindNextFile", win32::DisplayPath(dir), err));
    }

private:
    const rootPath& root_;
    portable::Progress& progress_;
    win32::FsRedirectionOff realFiles_;
    WorkThread work_;  // its synchronous I/O is cancelled at the work's deadline
    std::wstring entry_;  // the path of the entry at hand, kept to save an allocation per entry
};

}  // namespace

common::Result<TreeTotal> TreeSize(std::string_view path) {
    // The extended form from the start: paths below the directory may pass MAX_PATH even when it does not,
    // and names are then taken as listed (a trailing dot or space is part of a name, not dropped).
    std::wstring start = TRY(win32::ToWin32Path(path, "GetFileAttributesEx", true));
    win32::FsRedirectionOff realFiles;
    win32::LinkStatus root = TRY(win32::QueryLinkStatus(start, path));
    if (portable::KindOf(root.data.dwFileAttributes, root.reparseTag) != EntryKind::Directory) {
        TreeTotal own;
        own.size = win32::SizeOf(root.data);
        return own;
    }
    rootPath context{start};
    return portable::WalkTree<lister>(std::move(start), context, UsableProcessors());
}

}  // namespace platform
