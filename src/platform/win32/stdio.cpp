// Standard streams on Windows: ReadFile and WriteFile on the process's standard handles.
#include "platform/stdio.h"

#include <mutex>

#include "platform/portable/cmdline.h"
#include "platform/win32/utf.h"
#include "platform/win32/windows.h"


namespace platform {
namespace {

common::Error lastError(const char* op) { return common::Error(std::string(op) + ": " + win32::ErrorText(GetLastError())); }

class handleReader final : public common::Reader {
public:
    explicit handleReader(DWORD which) : which_(which) {}
    common::Result<size_t> Read(std::span<char> buf) override {
        HANDLE h = GetStdHandle(which_);
        DWORD got = 0;
        DWORD want = buf.size() > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(buf.size());
        if (!ReadFile(h, buf.data(), want, &got, nullptr)) {
            DWORD err = GetLastError();
            // A pipe whose writer has gone is the end of input, as on POSIX.
            if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return size_t{0};
            SetLastError(err);
            return common::Fail(lastError("read"));
        }
        return static_cast<size_t>(got);
    }

private:
    DWORD which_;
};

class handleWriter final : public common::Writer {
public:
    explicit handleWriter(DWORD which) : which_(which) {}
    common::Status Write(std::string_view data) override {
        // Two tasks may write at once; one Write's bytes must reach the stream together.
        std::lock_guard lock(mu_);
        if (closed_) return common::Fail("write: the stream is closed");
        HANDLE h = GetStdHandle(which_);
        while (!data.empty()) {
            DWORD put = 0;
            DWORD want = data.size() > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(data.size());
            if (!WriteFile(h, data.data(), want, &put, nullptr)) return common::Fail(lastError("write"));
            data.remove_prefix(put);
        }
        return {};
    }

    void Close() {
        std::lock_guard lock(mu_);
        if (closed_) return;
        closed_ = true;
        HANDLE h = GetStdHandle(which_);
        SetStdHandle(which_, nullptr);
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }

private:
    DWORD which_;
    std::mutex mu_;
    bool closed_ = false;
};

std::shared_ptr<handleWriter> standardOutput() {
    static const auto out = std::make_shared<handleWriter>(STD_OUTPUT_HANDLE);
    return out;
}

}  // namespace

// Win32 handles are binary already; nothing raises a signal on a closed pipe.
void ClosePipesOnTermination() {}

void PrepareProcess() { SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX); }

std::shared_ptr<common::Reader> Stdin() { return std::make_shared<handleReader>(STD_INPUT_HANDLE); }
std::shared_ptr<common::Writer> Stdout() { return standardOutput(); }
namespace {
bool isConsole(DWORD which) {
    DWORD mode = 0;
    HANDLE h = GetStdHandle(which);
    return h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}
}  // namespace

void CloseStdout() {
    // The console host that a process started without a window gets holds copies of the standard handles
    // (under Wine it inherits them), so the reader would see the end of the answer only once that host has
    // gone with the process. A console that no standard stream uses is let go here, and the host with it.
    bool consoleUsed = isConsole(STD_INPUT_HANDLE) || isConsole(STD_OUTPUT_HANDLE) || isConsole(STD_ERROR_HANDLE);
    standardOutput()->Close();
    if (!consoleUsed) FreeConsole();
}
namespace {
// WriteFile on a pipe waits until its reader has made room for all of it, and an anonymous pipe has no way to
// ask for a write that would not wait (its handle's wait mode is shared with every process that holds it),
// so records to a pipe or a console always go through the log stream's helper task; a file takes them at once.
class stderrSink final : public LogSink {
public:
    common::Status Write(std::string_view data) override { return blocking_.Write(data); }
    common::Result<size_t> WriteNow(std::string_view data) override {
        if (!isFile_) return size_t{0};
        TRY(blocking_.Write(data));
        return data.size();
    }

private:
    handleWriter blocking_{STD_ERROR_HANDLE};
    bool isFile_ = GetFileType(GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_DISK;
};
}  // namespace

std::shared_ptr<LogStream> Stderr() {
    static const auto err = std::make_shared<LogStream>(std::make_shared<stderrSink>(), LogStreamLimits{});
    return err;
}

std::vector<std::string> Arguments(int, char**) { return SplitCommandLine(win32::Narrow(GetCommandLineW())); }

void ExitNow(int status) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    ExitProcess(static_cast<UINT>(status));
}

}  // namespace platform
