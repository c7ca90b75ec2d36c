// Positional reads of a regular file on Windows.
#include "platform/inputfile.h"

#include <algorithm>

#include "platform/win32/handle.h"
#include "platform/win32/regularfile.h"
#include "platform/win32/utf.h"
#include "platform/win32/winpath.h"

namespace platform {

// Opens a regular file once and then serves reads at offsets the caller gives, so a read does not
// depend on where an earlier one stopped. Open hands out an InputFile only after checking that the
// handle is not a directory. ReadAt and Stamp work on that same handle, so they go on describing
// the opened file even if its path later names another one.
struct InputFile::Handle {
    win32::FileHandle h;
};

common::Result<InputFile> InputFile::Open(const std::string& path) {
    win32::FileHandle h = TRY(win32::OpenRegular(path));
    // A directory opens only with backup semantics, which are not asked for; still, only files are read.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h.get(), &info)) return common::Fail(win32::PathError("stat", path, GetLastError()));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return common::Fail(path + ": not a regular file");
    return InputFile(path, HandlePtr(new Handle{std::move(h)}, [](Handle* h) { delete h; }));
}

common::Result<size_t> InputFile::ReadAt(uint64_t offset, char* buf, size_t n) const {
    size_t got = 0;
    while (got < n) {
        OVERLAPPED at{};
        // The 64-bit position is split over two 32-bit fields: 5 GiB, 0x140000000, gives Offset
        // 0x40000000 and OffsetHigh 1.
        at.Offset = static_cast<DWORD>(offset + got);
        at.OffsetHigh = static_cast<DWORD>((offset + got) >> 32);
        // ReadFile takes a 32-bit count, so larger requests go out in pieces of at most 1 GiB.
        DWORD want = static_cast<DWORD>(std::min<size_t>(n - got, 1u << 30));
        DWORD r = 0;
        if (!ReadFile(handle_->h.get(), buf + got, want, &r, &at)) {
            DWORD err = GetLastError();
            if (err == ERROR_HANDLE_EOF) break;
            return common::Fail(win32::PathError("read", path_, err));
        }
        if (r == 0) break;
        got += r;
    }
    // Fewer than n bytes means the file ended first; a failed read returns an error instead, and
    // the count so far is dropped.
    return got;
}

common::Result<FileStamp> InputFile::Stamp() const {
    FILE_STANDARD_INFO standard{};
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(handle_->h.get(), FileStandardInfo, &standard, sizeof standard) ||
        !GetFileInformationByHandleEx(handle_->h.get(), FileBasicInfo, &basic, sizeof basic)) {
        return common::Fail(win32::PathError("stat", path_, GetLastError()));
    }
    return FileStamp{standard.EndOfFile.QuadPart, basic.LastWriteTime.QuadPart, basic.ChangeTime.QuadPart};
}

}  // namespace platform
