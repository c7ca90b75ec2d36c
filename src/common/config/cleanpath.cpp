// Lexical path cleaning: the volume apart, then the elements after it.
#include "common/config/cleanpath.h"

#include <vector>

namespace config {
namespace {

struct syntax {
    bool windows;
    bool separator(char c) const { return c == '/' || (windows && c == '\\'); }
    char written() const { return windows ? '\\' : '/'; }
};

// The end of the element that starts at i.
size_t elementEnd(std::string_view path, size_t i, syntax s) {
    while (i < path.size() && !s.separator(path[i])) ++i;
    return i;
}

size_t skipSeparators(std::string_view path, size_t i, syntax s) {
    while (i < path.size() && s.separator(path[i])) ++i;
    return i;
}

bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
    }
    return true;
}

// How long the Windows volume at the start of path is: "C:", "\\server\share", "\\.\device" or
// "\\.\UNC\server\share" (with either separator). Zero for none.
size_t windowsVolume(std::string_view path, syntax s) {
    if (path.size() >= 2 && path[1] == ':' && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z')) return 2;
    if (path.size() < 2 || !s.separator(path[0]) || !s.separator(path[1])) return 0;
    // Two separators: a share on a server, or a device ("\\.\" and "\\?\" spelt with any separators).
    size_t i = 2;
    size_t parts = 2;  // server and share
    if (path.size() >= 4 && (path[2] == '.' || path[2] == '?') && s.separator(path[3])) {
        i = 4;
        size_t end = elementEnd(path, i, s);
        parts = equalFold(path.substr(i, end - i), "UNC") ? 3 : 1;
    }
    for (size_t k = 0; k < parts && i < path.size(); ++k) {
        if (k > 0) ++i;  // the separator between two parts; a second one would make the next part empty
        i = elementEnd(path, i, s);
    }
    return i;
}

}  // namespace

std::string CleanPath(std::string_view path, PathSyntax which) {
    const syntax s{which == PathSyntax::Windows};
    if (s.windows && path.starts_with("\\\\?\\")) return std::string(path);
    size_t start = s.windows ? windowsVolume(path, s) : 0;
    std::string volume(path.substr(0, start));
    for (char& c : volume) {
        if (c == '/') c = '\\';
    }
    bool share = volume.starts_with("\\\\");
    std::string_view rest = path.substr(start);
    // Whatever follows a share or device is rooted at it.
    bool rooted = (!rest.empty() && s.separator(rest[0])) || (share && !rest.empty());
    std::vector<std::string_view> parts;
    for (size_t i = skipSeparators(rest, 0, s); i < rest.size(); i = skipSeparators(rest, i, s)) {
        size_t end = elementEnd(rest, i, s);
        std::string_view part = rest.substr(i, end - i);
        i = end;
        if (part == ".") continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!rooted) parts.push_back(part);
            continue;
        }
        parts.push_back(part);
    }
    std::string out = volume;
    if (rooted) out.push_back(s.written());
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out.push_back(s.written());
        out.append(parts[k]);
    }
    if (out.empty() || (out == volume && !share)) out.push_back('.');
    return out;
}

}  // namespace config
