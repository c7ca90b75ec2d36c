// Error values for failed file-system calls on POSIX: "OPERATION PATH: reason".
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "base/error.h"

namespace platform::posix {

// A NUL inside the path is shown as \x00 so that the message stays one printable line.
inline std::string PrintablePath(std::string_view path) {
    std::string out;
    for (char c : path) {
        if (c == '\0') out += "\\x00"; else out.push_back(c);
    }
    return out;
}

inline common::Error PathError(std::string_view op, std::string_view path, int err) {
    return common::Error(std::string(op) + " " + PrintablePath(path) + ": " + std::strerror(err));
}

}  // namespace platform::posix
