// The stall for the tests: a read from a pipe whose writer never writes, which only cancelling ends.
#include "platform/win32/stallseam.h"

#include <optional>
#include <string>

#include "platform/env.h"
#include "platform/win32/windows.h"

namespace platform::win32 {
namespace {

const std::optional<std::string>& stallPath() {
    static const std::optional<std::string> path = [] {
        std::optional<std::string> p = LookupEnv("SCOUT_TEST_STALL_PATH");
        if (p && p->empty()) p.reset();
        return p;
    }();
    return path;
}

}  // namespace

bool StallsHere(std::string_view path) {
    const std::optional<std::string>& stall = stallPath();
    if (!stall) return false;
    // Paths may come in the extended form.
    if (path.starts_with("\\\\?\\")) path.remove_prefix(4);
    return path.starts_with(*stall) && (path.size() == stall->size() || path[stall->size()] == '\\' ||
                                        path[stall->size()] == '/');
}

common::Error StallUntilCancelled(std::string_view op, std::string_view path) {
    HANDLE read = nullptr, write = nullptr;
    if (::CreatePipe(&read, &write, nullptr, 0)) {
        char byte;
        DWORD n = 0;
        ::ReadFile(read, &byte, 1, &n, nullptr);
        ::CloseHandle(read);
        ::CloseHandle(write);
    }
    return common::Error(std::string(op) + " " + std::string(path) + ": the operation was cancelled");
}

}  // namespace platform::win32
