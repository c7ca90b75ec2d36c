// Log file operations on Windows: append-only write-through handles shared with readers and deleters.
#include "platform/logfile.h"

#include <mutex>

#include "platform/win32/utf.h"
#include "platform/win32/windows.h"

namespace platform {
namespace {

// Owns one kernel handle; closed when the owner goes, early returns included.
class ownedHandle {
public:
    ownedHandle() = default;
    explicit ownedHandle(HANDLE h) : h_(h) {}
    ownedHandle(const ownedHandle&) = delete;
    ownedHandle& operator=(const ownedHandle&) = delete;
    ~ownedHandle() { reset(); }

    HANDLE get() const { return h_; }
    // Both null and INVALID_HANDLE_VALUE count as empty, because Win32 calls differ in which of
    // them reports failure.
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    void reset(HANDLE h = INVALID_HANDLE_VALUE) {
        if (valid()) CloseHandle(h_);
        h_ = h;
    }
    HANDLE release() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

// Separate from ownedHandle because a search handle has to be closed with FindClose.
class ownedFind {
public:
    explicit ownedFind(HANDLE h) : h_(h) {}
    ownedFind(const ownedFind&) = delete;
    ownedFind& operator=(const ownedFind&) = delete;
    ~ownedFind() {
        if (h_ != INVALID_HANDLE_VALUE) FindClose(h_);
    }
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

// The code is passed in rather than read here, so callers can fetch it right after the failing
// call, before another call replaces it.
common::Error winError(const char* op, const std::string& path, DWORD code) {
    return common::Error(std::string(op) + " " + path + ": " + win32::ErrorText(code));
}

bool isSep(wchar_t c) { return c == L'\\' || c == L'/'; }

// UTF-16 path for the Win32 calls; long absolute paths get the \\?\ form, which also lifts MAX_PATH.
std::wstring nativePath(const std::string& path) {
    std::wstring w = win32::Widen(path);
    // The limit lies below MAX_PATH (260) because CreateDirectoryW accepts less than that, and
    // ListDirectory still appends a separator and a wildcard. Paths already in the extended form
    // stay as they are.
    if (w.size() < 240 || w.rfind(L"\\\\?\\", 0) == 0) return w;
    bool drive = w.size() >= 3 && w[1] == L':' && isSep(w[2]);
    bool unc = w.size() >= 2 && isSep(w[0]) && isSep(w[1]);
    // A long relative path is returned unchanged, since the extended form only takes absolute
    // paths.
    if (!drive && !unc) return w;
    // The extended form turns off the usual path parsing, so forward slashes would no longer act
    // as separators.
    for (auto& c : w) {
        if (c == L'/') c = L'\\';
    }
    // C:/logs/a.txt becomes \\?\C:\logs\a.txt, and //srv/share/a.txt becomes
    // \\?\UNC\srv\share\a.txt; substr(2) drops the two leading separators of the share path.
    return unc ? L"\\\\?\\UNC\\" + w.substr(2) : L"\\\\?\\" + w;
}

// Windows checks a new open against the sharing modes of handles already open. Allowing all three
// lets a reader open, and TruncateFile cut, a log that an append handle still holds, and lets the
// file be renamed or deleted meanwhile.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

common::Status writeAll(HANDLE h, std::string_view data, const std::string& path) {
    // WriteFile takes a 32-bit count, so 3 GiB goes out as 2147483647 bytes and then the remaining
    // 1073741825. Empty data makes no call. After an error, earlier pieces may already be in the
    // file.
    while (!data.empty()) {
        DWORD put = 0;
        DWORD want = data.size() > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(data.size());
        if (!WriteFile(h, data.data(), want, &put, nullptr)) return common::Fail(winError("write", path, GetLastError()));
        data.remove_prefix(put);
    }
    return {};
}

// Write and Close take the same mutex, so a close waits for a running write to finish all its
// pieces, and a later write finds the handle empty and reports ERROR_INVALID_HANDLE.
class handleAppendFile final : public AppendFile {
public:
    handleAppendFile(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}

    common::Status Write(std::string_view data) override {
        // Appends from several threads are made one at a time: not every implementation of the Win32
        // calls keeps concurrent appends through one handle whole (Wine finds the end of the file and
        // writes there in two steps, so two lines can land on the same offset).
        std::lock_guard lock(writing_);
        if (!h_.valid()) return common::Fail(winError("write", path_, ERROR_INVALID_HANDLE));
        return writeAll(h_.get(), data, path_);
    }
    common::Result<int64_t> Size() const override {
        LARGE_INTEGER size{};
        if (!h_.valid()) return common::Fail(winError("stat", path_, ERROR_INVALID_HANDLE));
        if (!GetFileSizeEx(h_.get(), &size)) return common::Fail(winError("stat", path_, GetLastError()));
        return static_cast<int64_t>(size.QuadPart);
    }
    common::Status Close() override {
        std::lock_guard lock(writing_);
        // Closing again succeeds without doing anything.
        if (!h_.valid()) return {};
        // The handle leaves its owner before CloseHandle runs, so the destructor does not close it
        // a second time, even when this close fails.
        HANDLE h = h_.release();
        if (!CloseHandle(h)) return common::Fail(winError("close", path_, GetLastError()));
        return {};
    }

private:
    ownedHandle h_;
    std::string path_;
    std::mutex writing_;
};

class handleReader final : public common::Reader {
public:
    handleReader(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
    // Makes one ReadFile call and may return less than the buffer holds. At the end of the file
    // ReadFile succeeds with no bytes, so 0 is the end of input; ERROR_HANDLE_EOF is mapped to the
    // same answer.
    common::Result<size_t> Read(std::span<char> buf) override {
        DWORD got = 0;
        DWORD want = buf.size() > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(buf.size());
        if (!ReadFile(h_.get(), buf.data(), want, &got, nullptr)) {
            DWORD err = GetLastError();
            if (err == ERROR_HANDLE_EOF) return size_t{0};
            return common::Fail(winError("read", path_, err));
        }
        return static_cast<size_t>(got);
    }

private:
    ownedHandle h_;
    std::string path_;
};

class handleWriter final : public common::Writer {
public:
    handleWriter(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
    common::Status Write(std::string_view data) override { return writeAll(h_.get(), data, path_); }

private:
    ownedHandle h_;
    std::string path_;
};

}  // namespace

common::Result<std::unique_ptr<AppendFile>> OpenAppendFile(const std::string& path) {
    // Append access without FILE_WRITE_DATA makes every write land at the current end of the file,
    // even after another handle has cut the file short.
    HANDLE h = CreateFileW(nativePath(path).c_str(), FILE_GENERIC_READ | FILE_APPEND_DATA, kShareAll, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
    // Only the handle value tells failure here: OPEN_ALWAYS sets ERROR_ALREADY_EXISTS even when it
    // succeeds in opening an existing file.
    if (h == INVALID_HANDLE_VALUE) return common::Fail(winError("open", path, GetLastError()));
    return std::make_unique<handleAppendFile>(h, path);
}

common::Result<std::unique_ptr<common::Reader>> OpenForReading(const std::string& path) {
    HANDLE h = CreateFileW(nativePath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return common::Fail(winError("open", path, GetLastError()));
    return std::make_unique<handleReader>(h, path);
}

// CREATE_NEW tests for the name and creates the file in one step, so of two callers racing for one
// path only one gets a writer. An existing file is a success holding a null pointer, which callers
// must tell apart from an error.
common::Result<std::unique_ptr<common::Writer>> CreateNewFile(const std::string& path) {
    HANDLE h = CreateFileW(nativePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) return std::unique_ptr<common::Writer>();
        return common::Fail(winError("open", path, err));
    }
    return std::make_unique<handleWriter>(h, path);
}

common::Status TruncateFile(const std::string& path) {
    // The open itself does the cutting, and TRUNCATE_EXISTING requires GENERIC_WRITE. A missing
    // file is an error, not created.
    ownedHandle h(CreateFileW(nativePath(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, TRUNCATE_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return common::Fail(winError("truncate", path, GetLastError()));
    return {};
}

common::Result<std::vector<std::string>> ListDirectory(const std::string& path) {
    std::wstring pattern = nativePath(path);
    // No separator is added after a bare drive: C: becomes C:*, the current directory of that
    // drive, whereas C:\* would list its root. An empty path becomes *, the current directory.
    if (!pattern.empty() && !isSep(pattern.back()) && pattern.back() != L':') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data;
    ownedFind find(FindFirstFileW(pattern.c_str(), &data));
    if (find.get() == INVALID_HANDLE_VALUE) return common::Fail(winError("open", path, GetLastError()));
    std::vector<std::string> names;
    do {
        std::wstring_view name = data.cFileName;
        if (name != L"." && name != L"..") names.push_back(win32::Narrow(name));
    } while (FindNextFileW(find.get(), &data));
    // FindNextFileW returns false both at the end and on failure, so the error code decides; on a
    // failure the names gathered so far are dropped.
    DWORD err = GetLastError();
    if (err != ERROR_NO_MORE_FILES) return common::Fail(winError("readdirent", path, err));
    return names;
}

common::Status RemoveFile(const std::string& path) {
    if (!DeleteFileW(nativePath(path).c_str())) return common::Fail(winError("remove", path, GetLastError()));
    return {};
}

common::Result<PathKind> StatPath(const std::string& path) {
    DWORD attrs = GetFileAttributesW(nativePath(path).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        DWORD err = GetLastError();
        // A missing parent directory counts as Missing too, not only a missing last component.
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return PathKind::Missing;
        return common::Fail(winError("stat", path, err));
    }
    return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Directory : PathKind::NotDirectory;
}

common::Status CreateDirectories(const std::string& path) {
    std::wstring w = nativePath(path);
    // Every ancestor first; a drive or an existing folder refuses, which is fine: the last step decides.
    size_t start = w.rfind(L"\\\\?\\", 0) == 0 ? 4 : 1;
    for (size_t i = start; i < w.size(); ++i) {
        if (isSep(w[i]) && !isSep(w[i - 1]) && w[i - 1] != L':') CreateDirectoryW(w.substr(0, i).c_str(), nullptr);
    }
    if (!CreateDirectoryW(w.c_str(), nullptr)) {
        DWORD err = GetLastError();
        if (err != ERROR_ALREADY_EXISTS) return common::Fail(winError("mkdir", path, err));
    }
    // ERROR_ALREADY_EXISTS is also what a plain file of that name gives, so the kind is checked
    // before success is reported.
    auto kind = StatPath(path);
    if (!kind) return common::Fail(kind.error());
    if (*kind != PathKind::Directory) return common::Fail(winError("mkdir", path, ERROR_DIRECTORY));
    return {};
}

}  // namespace platform
