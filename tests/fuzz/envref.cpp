// Environment references in paths: the hand-written matcher finds exactly the leftmost match of the pattern
// (%+\w+%)|(\$+\w+) as a regular-expression engine does, and expansion replaces every occurrence of it.
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>

#include "filescout/handler/envref.h"
#include "fuzz_check.h"

namespace {

// std::regex backtracks recursively per character; this bound keeps the reference engine on its stack.
constexpr size_t maxPath = 512;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A few variables the seeds name; an empty one must never expand.
    setenv("FZ", "/expanded", 1);
    setenv("FZ_LONG", std::string(300, 'v').c_str(), 1);
    setenv("FZ_EMPTY", "", 1);
    setenv("FZ_SELF", "%FZ_SELF%", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > maxPath) return 0;
    const std::string path(reinterpret_cast<const char*>(data), size);
    static const std::regex pattern(R"((%+\w+%)|(\$+\w+))", std::regex::ECMAScript);

    std::smatch m;
    bool found = std::regex_search(path, m, pattern);
    std::optional<std::string_view> ours = filescout::handler::findEnvReference(path);
    FUZZ_CHECK(found == ours.has_value(), fuzzcheck::show(path));
    if (!found) {
        FUZZ_CHECK(!filescout::handler::isPathWithEnvVariable(path), fuzzcheck::show(path));
        return 0;
    }
    const size_t at = static_cast<size_t>(m.position(0));
    FUZZ_CHECK(static_cast<size_t>(ours->data() - path.data()) == at && *ours == m.str(0),
               fuzzcheck::show(path) + ": regex " + fuzzcheck::show(m.str(0)) + " vs " + fuzzcheck::show(*ours));

    std::string matched = m.str(0);
    char sign = matched.find('%') != std::string::npos ? '%' : '$';
    std::string name = matched.substr(matched.find_first_not_of(sign));
    name = name.substr(0, name.find_last_not_of(sign) + 1);
    const char* value = std::getenv(name.c_str());
    std::optional<std::string> expanded = filescout::handler::isPathWithEnvVariable(path);
    if (!value || !*value) {
        FUZZ_CHECK(!expanded, fuzzcheck::show(path));
        return 0;
    }
    // Every occurrence, left to right, without looking again at what was put in.
    std::string want;
    size_t from = 0;
    for (size_t hit; (hit = path.find(matched, from)) != std::string::npos; from = hit + matched.size()) {
        want += path.substr(from, hit - from) + value;
    }
    want += path.substr(from);
    FUZZ_CHECK(expanded && *expanded == want, fuzzcheck::show(path) + " gave " + fuzzcheck::show(expanded.value_or("none")));
    return 0;
}
