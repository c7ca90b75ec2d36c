// Attribute data with the enumeration fallback for files that cannot be opened for attributes.
#include "platform/win32/fileattr.h"

#include "platform/win32/handle.h"
#include "platform/win32/winpath.h"

namespace platform::win32 {

common::Result<WIN32_FILE_ATTRIBUTE_DATA> QueryAttributes(const std::wstring& path, std::string_view shown) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return data;
    DWORD err = ::GetLastError();
    // A wildcard would make the enumeration answer for some other file; such a name is invalid anyway.
    bool wildcard = std::wstring_view(path).substr(path.starts_with(L"\\\\?\\") ? 4 : 0).find_first_of(L"*?") !=
                    std::wstring_view::npos;
    if (err == ERROR_INVALID_NAME || wildcard) return common::Fail(PathError("GetFileAttributesEx", shown, err));
    WIN32_FIND_DATAW fd{};
    FindHandle find(::FindFirstFileW(path.c_str(), &fd));
    if (!find) return common::Fail(PathError("GetFileAttributesEx", shown, err));
    data.dwFileAttributes = fd.dwFileAttributes;
    data.ftCreationTime = fd.ftCreationTime;
    data.ftLastAccessTime = fd.ftLastAccessTime;
    data.ftLastWriteTime = fd.ftLastWriteTime;
    data.nFileSizeHigh = fd.nFileSizeHigh;
    data.nFileSizeLow = fd.nFileSizeLow;
    return data;
}

int64_t FileTimeCount(const FILETIME& t) {
    return static_cast<int64_t>(uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime);
}

FileStatus ToFileStatus(DWORD attributes, const FILETIME& created, const FILETIME& accessed, const FILETIME& written,
                        DWORD sizeHigh, DWORD sizeLow) {
    FileStatus s;
    s.isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    s.size = static_cast<int64_t>(uint64_t{sizeHigh} << 32 | sizeLow);
    s.creationTime = FileTimeCount(created);
    s.lastAccessTime = FileTimeCount(accessed);
    s.lastWriteTime = FileTimeCount(written);
    return s;
}

}  // namespace platform::win32
