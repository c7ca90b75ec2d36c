// The Windows attribute data of a path, shared by the file status and the directory walk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/filestat.h"
#include "platform/win32/windows.h"

namespace platform::win32 {

// The attribute data of the path itself (a link is not followed). When GetFileAttributesExW fails for any
// reason but an invalid name, the directory-enumeration data of the same path is used instead, so that a
// file held open without sharing (the paging file) is still found. Neither opens the file's content. On
// failure gives false with the error of GetFileAttributesExW and, where asked, its NT status.
bool AttributeData(const std::wstring& path, WIN32_FILE_ATTRIBUTE_DATA& data, DWORD& error,
                   uint32_t* ntStatus = nullptr);

// AttributeData with the failure as "GetFileAttributesEx SHOWN: reason"; shown names the path in errors.
common::Result<WIN32_FILE_ATTRIBUTE_DATA> QueryAttributes(const std::wstring& path, std::string_view shown);

// The status of the path itself, with its reparse tag when it is a reparse point (0 when the system does not
// tell it), for deciding between a link and an entry of another kind.
struct LinkStatus {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    DWORD reparseTag = 0;
};
common::Result<LinkStatus> QueryLinkStatus(const std::wstring& path, std::string_view shown);

int64_t FileTimeCount(const FILETIME& t);
// The status of path with these attribute data.
FileStatus ToFileStatus(std::string_view path, DWORD attributes, const FILETIME& created, const FILETIME& accessed,
                        const FILETIME& written, DWORD sizeHigh, DWORD sizeLow);
// A size given as its high and low 32 bits.
int64_t SizeOf(DWORD high, DWORD low);
int64_t SizeOf(const WIN32_FILE_ATTRIBUTE_DATA& data);

}  // namespace platform::win32
