// A named pipe whose one instance waits for a client and never writes to it.
#include "support/silentpipe.h"

#include <atomic>

#include "platform/win32/utf.h"
#include "platform/win32/windows.h"

namespace testsupport {

SilentPipe::SilentPipe(const TempDir&) {
    static std::atomic<int> counter{0};
    path_ = "\\\\.\\pipe\\scout-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
    // One instance only: once a client has connected, the next open finds the pipe busy.
    HANDLE h = CreateNamedPipeW(platform::win32::Widen(path_).c_str(), PIPE_ACCESS_OUTBOUND,
                                PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error_ = "CreateNamedPipeW: " + platform::win32::ErrorText(GetLastError());
        return;
    }
    server_ = std::shared_ptr<void>(h, [](void* owned) { CloseHandle(static_cast<HANDLE>(owned)); });
}

std::string NullDevice() { return "NUL"; }

}  // namespace testsupport
