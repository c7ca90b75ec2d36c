// Attribute data with the enumeration fallback for files that cannot be opened for attributes, and reparse tags.
#include "platform/win32/fileattr.h"

#include "platform/portable/filekind.h"
#include "platform/portable/reparse.h"
#include "platform/win32/handle.h"
#include "platform/win32/ntstatus.h"
#include "platform/win32/winpath.h"

namespace platform::win32 {
namespace {

bool hasWildcard(const std::wstring& path) {
    return std::wstring_view(path).substr(path.starts_with(L"\\\\?\\") ? 4 : 0).find_first_of(L"*?") !=
           std::wstring_view::npos;
}

// The directory-enumeration data of the path's own entry. A trailing separator would make the search look
// inside the entry instead; a wildcard would make it answer for some other name.
bool findData(const std::wstring& path, WIN32_FIND_DATAW& fd) {
    if (hasWildcard(path)) return false;
    std::wstring entry = path;
    if (entry.size() > 2 && (entry.back() == L'\\' || entry.back() == L'/') && entry[entry.size() - 2] != L':') {
        entry.pop_back();
    }
    FindHandle find(::FindFirstFileW(entry.c_str(), &fd));
    return static_cast<bool>(find);
}

}  // namespace

bool AttributeData(const std::wstring& path, WIN32_FILE_ATTRIBUTE_DATA& data, DWORD& error, uint32_t* ntStatus) {
    if (::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return true;
    error = ::GetLastError();
    if (ntStatus) *ntStatus = LastNtStatus();  // before the fallback's calls replace it
    WIN32_FIND_DATAW fd{};
    if (error == ERROR_INVALID_NAME || !findData(path, fd)) return false;
    data.dwFileAttributes = fd.dwFileAttributes;
    data.ftCreationTime = fd.ftCreationTime;
    data.ftLastAccessTime = fd.ftLastAccessTime;
    data.ftLastWriteTime = fd.ftLastWriteTime;
    data.nFileSizeHigh = fd.nFileSizeHigh;
    data.nFileSizeLow = fd.nFileSizeLow;
    return true;
}

common::Result<WIN32_FILE_ATTRIBUTE_DATA> QueryAttributes(const std::wstring& path, std::string_view shown) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    DWORD error = 0;
    if (!AttributeData(path, data, error)) return common::Fail(PathError("GetFileAttributesEx", shown, error));
    return data;
}

common::Result<LinkStatus> QueryLinkStatus(const std::wstring& path, std::string_view shown) {
    LinkStatus s;
    s.data = TRY(QueryAttributes(path, shown));
    if (!(s.data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return s;
    // The tag comes with the enumeration data, which is read without opening the entry: opening a cloud
    // file's placeholder can be enough to have it fetched. Without it the tag stays 0, and 0 counts as a link.
    WIN32_FIND_DATAW fd{};
    if (findData(path, fd) && (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) s.reparseTag = fd.dwReserved0;
    return s;
}

int64_t FileTimeCount(const FILETIME& t) {
    return static_cast<int64_t>(uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime);
}

// A size no signed 64-bit count holds (no file system makes one) stays at the largest that it does.
int64_t SizeOf(DWORD high, DWORD low) {
    uint64_t size = uint64_t{high} << 32 | low;
    return size > uint64_t{INT64_MAX} ? INT64_MAX : static_cast<int64_t>(size);
}

int64_t SizeOf(const WIN32_FILE_ATTRIBUTE_DATA& data) { return SizeOf(data.nFileSizeHigh, data.nFileSizeLow); }

FileStatus ToFileStatus(std::string_view path, DWORD attributes, const FILETIME& created, const FILETIME& accessed,
                        const FILETIME& written, DWORD sizeHigh, DWORD sizeLow) {
    FileStatus s;
    s.isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    s.kind = portable::KindOfWin32Status(attributes, path);
    s.dataNotLocal = portable::DataNotLocal(attributes);
    s.size = SizeOf(sizeHigh, sizeLow);
    s.creationTime = FileTimeCount(created);
    s.lastAccessTime = FileTimeCount(accessed);
    s.lastWriteTime = FileTimeCount(written);
    return s;
}

}  // namespace platform::win32
