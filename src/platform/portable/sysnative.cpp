// Mapping <windows>\Sysnative to <windows>\System32, component by component.
#include "platform/portable/sysnative.h"

namespace platform::portable {
namespace {

wchar_t foldAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// A position in text that only moves forward and never passes its end; a failed take leaves it
// where it was.
struct cursor {
    std::wstring_view text;
    bool slashSeparates;
    size_t at = 0;

    // An index at or past the end is no separator, which is what stops skipSeparators there.
    bool separator(size_t i) const { return i < text.size() && (text[i] == L'\\' || (slashSeparates && text[i] == L'/')); }
    bool skipSeparators() {
        size_t from = at;
        while (separator(at)) ++at;
        return at > from;
    }
    // The next component is name (any ASCII case), followed by a separator or the end.
    bool take(std::wstring_view name) {
        if (text.size() - at < name.size()) return false;
        for (size_t i = 0; i < name.size(); ++i) {
            if (foldAscii(text[at + i]) != foldAscii(name[i])) return false;
        }
        // Without this a longer name such as Sysnative2 would match by its beginning.
        if (at + name.size() < text.size() && !separator(at + name.size())) return false;
        at += name.size();
        return true;
    }
};

}  // namespace

std::optional<std::wstring> SysnativeToSystem32(std::wstring_view path, std::wstring_view windowsDir, bool underWow64) {
    if (!underWow64) return std::nullopt;
    bool verbatim = path.starts_with(L"\\\\?\\");
    // Both prefixes are four characters long; matching starts behind them, at the drive letter.
    size_t prefix = verbatim || path.starts_with(L"\\\\.\\") ? 4 : 0;
    cursor p{path, !verbatim, prefix};
    cursor w{windowsDir, true};
    w.skipSeparators();
    bool first = true;
    while (w.at < windowsDir.size()) {
        size_t end = w.at;
        while (end < windowsDir.size() && !w.separator(end)) ++end;
        // The first component must start right at the cursor; between later ones a run of
        // separators counts as one.
        if (!first && !p.skipSeparators()) return std::nullopt;
        if (!p.take(windowsDir.substr(w.at, end - w.at))) return std::nullopt;
        w.at = end;
        w.skipSeparators();
        first = false;
    }
    // With first still set, windowsDir held no component, and there is nothing to match against.
    if (first || !p.skipSeparators()) return std::nullopt;
    size_t alias = p.at;
    if (!p.take(L"Sysnative")) return std::nullopt;
    // For C:\Windows\Sysnative\cmd.exe alias is 11 and p.at is 20, so "C:\Windows\" and "\cmd.exe"
    // are kept as written.
    std::wstring out(path.substr(0, alias));
    out += L"System32";
    out += path.substr(p.at);
    return out;
}

}  // namespace platform::portable
