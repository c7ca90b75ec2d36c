// Environment references in paths: the hand-written matcher finds exactly the leftmost match of the pattern
// (%+\w+%)|(\$+\w+) as a regular-expression engine does, and expansion replaces every occurrence of it.
// Each input is also tried with every byte repeated thousands of times: long runs of signs are what a
// matcher that starts again at every position takes quadratic time on, and libFuzzer's time limit catches it.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "filescout/handler/envref.h"
#include "fuzz_check.h"

namespace {

// std::regex backtracks recursively per character; this bound keeps the reference engine on its stack.
constexpr size_t maxPath = 512;

// Every byte of an input of up to maxStretched bytes repeated this often in the long form.
constexpr size_t stretch = 1024;
constexpr size_t maxStretched = 256;

// A text with each run of equal bytes cut to at most two, and for each kept byte where it stood in the
// original. The pattern cannot tell the two apart: a match starts at the first byte of a run of signs, its
// repetitions take whole runs, and the closing "%" is the first byte of its run, so the match in the short
// text maps back to the match in the long one: its ends fall on the same kept bytes.
struct cutRuns {
    std::string text;
    std::vector<size_t> at;  // at[i]: original index of text[i]; at[text.size()]: the original's length
};

cutRuns cut(std::string_view s) {
    cutRuns r;
    for (size_t i = 0; i < s.size();) {
        size_t j = i;
        while (j < s.size() && s[j] == s[i]) ++j;
        for (size_t k = i; k < std::min(j, i + 2); ++k) {
            r.text += s[k];
            r.at.push_back(k);
        }
        i = j;
    }
    r.at.push_back(s.size());
    return r;
}

// Every occurrence of matched in path replaced by value, left to right, by the library's searcher.
std::string replaced(const std::string& path, const std::string& matched, const std::string& value) {
    const std::boyer_moore_searcher search(matched.begin(), matched.end());
    std::string out;
    auto from = path.begin();
    for (;;) {
        auto [hit, hitEnd] = search(from, path.end());
        out.append(from, hit);
        if (hit == path.end()) return out;
        out += value;
        from = hitEnd;
    }
}

const std::regex& referencePattern() {
    static const std::regex pattern(R"((%+\w+%)|(\$+\w+))", std::regex::ECMAScript);
    return pattern;
}

// Expanding path, whose leftmost reference is matched, replaces every occurrence of it by the variable's
// value, left to right, without looking again at what was put in; nothing when the variable is unset or empty.
void checkExpansion(const std::string& path, const std::string& matched, const std::string& shown) {
    char sign = matched.find('%') != std::string::npos ? '%' : '$';
    std::string name = matched.substr(matched.find_first_not_of(sign));
    name = name.substr(0, name.find_last_not_of(sign) + 1);
    const char* value = std::getenv(name.c_str());
    std::optional<std::string> expanded = filescout::handler::isPathWithEnvVariable(path);
    if (!value || !*value) {
        FUZZ_CHECK(!expanded, shown);
        return;
    }
    FUZZ_CHECK(expanded && *expanded == replaced(path, matched, value),
               shown + " gave " + fuzzcheck::show(expanded.value_or("none")));
}

// The long form: the regular expression runs on the cut text, the matcher on the whole.
void checkStretched(const uint8_t* data, size_t size) {
    if (size > maxStretched) return;
    std::string path;
    path.reserve(size * stretch);
    for (size_t i = 0; i < size; ++i) path.append(stretch, static_cast<char>(data[i]));
    const cutRuns short_ = cut(path);

    std::smatch m;
    bool found = std::regex_search(short_.text, m, referencePattern());
    std::optional<std::string_view> ours = filescout::handler::findEnvReference(path);
    FUZZ_CHECK(found == ours.has_value(), "stretched " + fuzzcheck::show(short_.text));
    if (!found) {
        FUZZ_CHECK(!filescout::handler::isPathWithEnvVariable(path), "stretched " + fuzzcheck::show(short_.text));
        return;
    }
    const size_t begin = short_.at[static_cast<size_t>(m.position(0))];
    const size_t end = short_.at[static_cast<size_t>(m.position(0) + m.length(0))];
    FUZZ_CHECK(static_cast<size_t>(ours->data() - path.data()) == begin && ours->size() == end - begin,
               "stretched " + fuzzcheck::show(short_.text) + ": regex " + fuzzcheck::show(m.str(0)));

    checkExpansion(path, std::string(*ours), "stretched " + fuzzcheck::show(short_.text));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A few variables the seeds name; an empty one must never expand.
    setenv("FZ", "/expanded", 1);
    setenv("FZ_LONG", std::string(300, 'v').c_str(), 1);
    setenv("FZ_EMPTY", "", 1);
    setenv("FZ_SELF", "%FZ_SELF%", 1);
    setenv(std::string(stretch, 'F').c_str(), "/stretched", 1);  // the name "F" in the long form
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checkStretched(data, size);
    if (size > maxPath) return 0;
    const std::string path(reinterpret_cast<const char*>(data), size);

    std::smatch m;
    bool found = std::regex_search(path, m, referencePattern());
    std::optional<std::string_view> ours = filescout::handler::findEnvReference(path);
    FUZZ_CHECK(found == ours.has_value(), fuzzcheck::show(path));
    if (!found) {
        FUZZ_CHECK(!filescout::handler::isPathWithEnvVariable(path), fuzzcheck::show(path));
        return 0;
    }
    const size_t at = static_cast<size_t>(m.position(0));
    FUZZ_CHECK(static_cast<size_t>(ours->data() - path.data()) == at && *ours == m.str(0),
               fuzzcheck::show(path) + ": regex " + fuzzcheck::show(m.str(0)) + " vs " + fuzzcheck::show(*ours));

    checkExpansion(path, m.str(0), fuzzcheck::show(path));
    return 0;
}
