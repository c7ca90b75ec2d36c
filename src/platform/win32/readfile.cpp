// Start-up files on Windows: the handle's type is checked before anything is read from it.
#include "platform/readfile.h"

#include "platform/portable/filekind.h"
#include "platform/win32/handle.h"
#include "platform/win32/regularfile.h"
#include "platform/win32/utf.h"
#include "platform/win32/windows.h"

namespace platform {
namespace {

static_assert(FILE_TYPE_UNKNOWN == portable::FileTypeUnknown && FILE_TYPE_DISK == portable::FileTypeDisk &&
              FILE_TYPE_CHAR == portable::FileTypeChar && FILE_TYPE_PIPE == portable::FileTypePipe &&
              FILE_TYPE_REMOTE == portable::FileTypeRemote && ERROR_PIPE_BUSY == portable::ErrorPipeBusy);

common::Error failure(const std::string& path, const std::string& reason) {
    std::string shown;
    for (char c : path) {
        if (c == '\0') shown += "\\x00"; else shown.push_back(c);
    }
    return common::Error(shown + ": " + reason);
}

class handleReader final : public common::Reader {
public:
    handleReader(win32::FileHandle h, std::string path) : h_(std::move(h)), path_(std::move(path)) {}
    common::Result<size_t> Read(std::span<char> buf) override {
        DWORD got = 0;
        DWORD want = buf.size() > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(buf.size());
        if (!ReadFile(h_.get(), buf.data(), want, &got, nullptr)) {
            DWORD err = GetLastError();
            if (err == ERROR_HANDLE_EOF) return size_t{0};
            return common::Fail("read " + path_ + ": " + win32::ErrorText(err));
        }
        return static_cast<size_t>(got);
    }

private:
    win32::FileHandle h_;
    std::string path_;
};

}  // namespace

namespace win32 {

common::Result<FileHandle> OpenRegular(const std::string& path) {
    if (path.find('\0') != std::string::npos) return common::Fail(failure(path, ErrorText(ERROR_INVALID_NAME)));
    // Opening never waits: a pipe with no free instance fails with ERROR_PIPE_BUSY (only WaitNamedPipe
    // would wait). Identification level only, so that a pipe's server named here cannot act as this process.
    // Others may go on writing or replace the file; readers that care compare its stamp.
    FileHandle h(CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!h) {
        DWORD err = GetLastError();
        if (auto kind = portable::KindOfOpenError(err)) return common::Fail(failure(path, portable::RefusalOf(*kind)));
        return common::Fail(failure(path, ErrorText(err)));
    }
    SetLastError(NO_ERROR);
    DWORD type = GetFileType(h.get());
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return common::Fail(failure(path, ErrorText(GetLastError())));
    if (const char* refused = portable::RefusalOf(portable::KindOfFileType(type))) return common::Fail(failure(path, refused));
    return h;
}

}  // namespace win32

common::Result<std::unique_ptr<common::Reader>> OpenRegularFile(const std::string& path) {
    return std::make_unique<handleReader>(TRY(win32::OpenRegular(path)), path);
}

}  // namespace platform
