// File status on Windows: attribute data, with links and junctions resolved by opening their target.
#include "platform/filestat.h"

#include "platform/portable/reparse.h"
#include "platform/win32/fileattr.h"
#include "platform/win32/handle.h"
#include "platform/win32/stallseam.h"
#include "platform/win32/winpath.h"
#include "platform/win32/wow64fs.h"

namespace platform {

common::Result<FileStatus> Stat(std::string_view path) {
    if (IsNulDevice(path)) return NulDeviceStatus();
    if (win32::StallsHere(path)) return common::Fail(win32::StallUntilCancelled("GetFileAttributesEx", path));
    std::wstring w = TRY(win32::ToWin32Path(path, "GetFileAttributesEx"));
    win32::FsRedirectionOff realFiles;
    win32::LinkStatus own = TRY(win32::QueryLinkStatus(w, path));
    const WIN32_FILE_ATTRIBUTE_DATA& data = own.data;
    if (portable::KindOf(data.dwFileAttributes, own.reparseTag) != portable::EntryKind::Link) {
        return win32::ToFileStatus(path, data.dwFileAttributes, data.ftCreationTime, data.ftLastAccessTime,
                                   data.ftLastWriteTime, data.nFileSizeHigh, data.nFileSizeLow);
    }
    // Opening without FILE_FLAG_OPEN_REPARSE_POINT lands on the final target; backup semantics admits
    // directories; no access and no recall keep a target whose data lies elsewhere where it is.
    win32::FileHandle target(::CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING,
                                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_NO_RECALL, nullptr));
    if (!target) return common::Fail(win32::PathError("CreateFile", path, ::GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(target.get(), &info)) {
        return common::Fail(win32::PathError("GetFileInformationByHandle", path, ::GetLastError()));
    }
    return win32::ToFileStatus(path, info.dwFileAttributes, info.ftCreationTime, info.ftLastAccessTime,
                               info.ftLastWriteTime, info.nFileSizeHigh, info.nFileSizeLow);
}

}  // namespace platform
