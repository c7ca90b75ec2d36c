// A hand-written matcher for environment references, so that no regular expression is compiled per request.
#include "filescout/handler/envref.h"

#include "platform/env.h"

namespace filescout::handler {
namespace {

bool isWord(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

size_t runOf(std::string_view s, size_t i, bool (*pred)(char)) {
    size_t j = i;
    while (j < s.size() && pred(s[j])) ++j;
    return j - i;
}

}  // namespace

std::optional<std::string_view> findEnvReference(std::string_view path) {
    // Neither repetition can give back a character that would let the rest match (a sign is no word
    // character and the reverse), so greedy runs without backtracking decide each alternative.
    for (size_t i = 0; i < path.size(); ++i) {
        size_t percents = runOf(path, i, [](char c) { return c == '%'; });
        if (percents > 0) {
            size_t word = runOf(path, i + percents, isWord);
            size_t close = i + percents + word;
            if (word > 0 && close < path.size() && path[close] == '%') return path.substr(i, close + 1 - i);
        }
        size_t dollars = runOf(path, i, [](char c) { return c == '$'; });
        if (dollars > 0) {
            size_t word = runOf(path, i + dollars, isWord);
            if (word > 0) return path.substr(i, dollars + word);
        }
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
    std::string out;
    size_t from = 0;
    for (size_t at; (at = path.find(matched, from)) != std::string_view::npos; from = at + matched.size()) {
        out.append(path.substr(from, at - from));
        out.append(value);
    }
    out.append(path.substr(from));
    return out;
}

}  // namespace filescout::handler
