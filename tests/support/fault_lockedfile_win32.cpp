// A file or folder opened with share mode 0 and kept open: every other open of it fails with a sharing violation.
#include "support/fault_lockedfile.h"

#include "platform/win32/utf.h"
#include "platform/win32/windows.h"

namespace testsupport {

// Both constructors open their path once, turn a failed open into text in error_, and otherwise
// store the handle; the destructors close it, so the hold lasts as long as the object.
ExclusiveFile::ExclusiveFile(const std::string& path, const std::string& content) {
    HANDLE h = CreateFileW(platform::win32::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error_ = "CreateFileW: " + platform::win32::ErrorText(GetLastError());
        return;
    }
    // Stored before the write, so that the destructor closes the file even when the write fails
    // and error_ is set.
    handle_ = h;
    DWORD put = 0;
    if (!WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &put, nullptr) || put != content.size()) {
        error_ = "WriteFile: " + platform::win32::ErrorText(GetLastError());
    }
    FlushFileBuffers(h);
}

ExclusiveFile::~ExclusiveFile() {
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

ExclusiveFolder::ExclusiveFolder(const std::string& path) {
    // CreateFileW gives a handle to a folder only with FILE_FLAG_BACKUP_SEMANTICS; OPEN_EXISTING
    // makes a missing folder an error.
    HANDLE h = CreateFileW(platform::win32::Widen(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error_ = "CreateFileW: " + platform::win32::ErrorText(GetLastError());
        return;
    }
    handle_ = h;
}

ExclusiveFolder::~ExclusiveFolder() {
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

}  // namespace testsupport
