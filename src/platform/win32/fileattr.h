// The Windows attribute data of a path, shared by the file status and the directory walk.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/filestat.h"
#include "platform/win32/windows.h"

namespace platform::win32 {

// The attribute data of the path itself (a link is not followed). When GetFileAttributesExW fails for any
// reason but an invalid name, the directory-enumeration data of the same path is used instead, so that a
// file held open without sharing (the paging file) is still found. shown names the path in errors.
common::Result<WIN32_FILE_ATTRIBUTE_DATA> QueryAttributes(const std::wstring& path, std::string_view shown);

int64_t FileTimeCount(const FILETIME& t);
FileStatus ToFileStatus(DWORD attributes, const FILETIME& created, const FILETIME& accessed, const FILETIME& written,
                        DWORD sizeHigh, DWORD sizeLow);

}  // namespace platform::win32
