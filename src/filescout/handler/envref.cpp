// A hand-written matcher for environment references, so that no regular expression is compiled per request.
#include "filescout/handler/envref.h"

#include <vector>

#include "platform/env.h"

namespace filescout::handler {
namespace {

// Far above the longest path any system accepts (Windows: 32,767 UTF-16 units).
constexpr size_t maxExpandedPath = 1 << 20;

bool isWord(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

size_t runOf(std::string_view s, size_t i, bool (*pred)(char)) {
    size_t j = i;
    while (j < s.size() && pred(s[j])) ++j;
    return j - i;
}

size_t runOfSame(std::string_view s, size_t i) {
    size_t j = i;
    while (j < s.size() && s[j] == s[i]) ++j;
    return j - i;
}

// Where needle first occurs in text at or after from (Knuth-Morris-Pratt with the table made once): a run
// of signs before the match would make a plain search compare the whole needle again at every sign.
class occurrences {
public:
    explicit occurrences(std::string_view needle) : needle_(needle), border_(needle.size() + 1, 0) {
        size_t k = 0;
        for (size_t i = 1; i < needle_.size(); ++i) {
            while (k > 0 && needle_[i] != needle_[k]) k = border_[k];
            if (needle_[i] == needle_[k]) ++k;
            border_[i + 1] = k;
        }
    }

    size_t next(std::string_view text, size_t from) const {
        size_t k = 0;
        for (size_t i = from; i < text.size(); ++i) {
            while (k > 0 && text[i] != needle_[k]) k = border_[k];
            if (text[i] == needle_[k]) ++k;
            if (k == needle_.size()) return i + 1 - k;
        }
        return std::string_view::npos;
    }

private:
    std::string_view needle_;
    std::vector<size_t> border_;  // border_[i]: the longest proper border of needle's first i characters
};

}  // namespace

std::optional<std::string_view> findEnvReference(std::string_view path) {
    // One pass. A run of one sign either starts a match at its first character or none anywhere in it: a
    // later start sees the same word characters and closing sign, and neither repetition can give back a
    // character that would let the rest match (a sign is no word character and the reverse). So a run that
    // starts no match is skipped whole, and each word run is scanned at most once after its sign run.
    size_t i = 0;
    while (i < path.size()) {
        const char c = path[i];
        if (c != '%' && c != '$') {
            ++i;
            continue;
        }
        const size_t signs = runOfSame(path, i);
        const size_t word = runOf(path, i + signs, isWord);
        const size_t end = i + signs + word;
        if (word > 0 && c == '$') return path.substr(i, end - i);
        if (word > 0 && end < path.size() && path[end] == '%') return path.substr(i, end + 1 - i);
        i += signs;
    }
    return std::nullopt;
}

std::optional<std::string> isPathWithEnvVariable(std::string_view path) {
    std::optional<std::string_view> matched = findEnvReference(path);
    if (!matched) return std::nullopt;
    char sign = matched->find('%') != std::string_view::npos ? '%' : '$';
    return replaceEnvVariable(path, *matched, sign);
}

std::optional<std::string> replaceEnvVariable(std::string_view path, std::string_view matched, char sign) {
    std::string_view name = matched;
    while (!name.empty() && name.front() == sign) name.remove_prefix(1);
    while (!name.empty() && name.back() == sign) name.remove_suffix(1);
    std::string value = platform::LookupEnv(name).value_or("");
    if (value.empty() || matched.empty()) return std::nullopt;
    const occurrences search(matched);
    size_t hits = 0;
    for (size_t at = search.next(path, 0); at != std::string_view::npos; at = search.next(path, at + matched.size())) {
        ++hits;
    }
    // A short path of many references to a long value would otherwise grow into gigabytes; no system names
    // a path this long, so it could not be found expanded either.
    if (value.size() > matched.size()) {
        const size_t room = path.size() < maxExpandedPath ? maxExpandedPath - path.size() : 0;
        if (hits > room / (value.size() - matched.size())) return std::nullopt;
    }
    std::string out;
    out.reserve(path.size() + hits * value.size() - hits * matched.size());
    size_t from = 0;
    for (size_t at; (at = search.next(path, from)) != std::string_view::npos; from = at + matched.size()) {
        out.append(path.substr(from, at - from));
        out.append(value);
    }
    out.append(path.substr(from));
    return out;
}

}  // namespace filescout::handler
