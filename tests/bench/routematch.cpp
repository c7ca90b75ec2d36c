// Times the route matcher on a path of 1 MiB, the most a request head holds: the costliest template the
// limits accept (every instruction of the largest program stays alive at every character), one with the
// most variables, and the everyday ones. Prints one table row per template: instructions, median time of
// RUNS matches, nanoseconds per path character, and whether it matched.
//   routematch [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/protocol/http/router.h"
#include "common/route/template.h"

namespace {

struct benchCase {
    std::string what, tpl, path;
};

std::string pathOf(const std::string& prefix, char fill) {
    return prefix + std::string((size_t{1} << 20) - prefix.size(), fill);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::string manyVariables = "/";
    for (int v = 0; v < 32; ++v) manyVariables += "{v" + std::to_string(v) + ":(?:x*){50}}";
    const std::vector<benchCase> cases = {
        {"costliest accepted", "/{v:(?:x*){1000}(?:x*){664}}", pathOf("/", 'x')},
        {"32 variables", manyVariables, pathOf("/", 'x')},
        {"bounded repeat, misses", "/x/{v:[^/]{1,255}}", pathOf("/x/", 'f')},
        {"default variable", "/x/{v}", pathOf("/x/", 'f')},
        {"any text", "/x/{v:.*}/end", pathOf("/x/", 'f')},
    };
    std::printf("path: %zu bytes; median of %d runs\n\n", size_t{1} << 20, runs);
    std::printf("| %-24s | %12s | %12s | %10s | %7s |\n", "template", "instructions", "median (ms)", "ns / byte", "matched");
    std::printf("|%s|%s|%s|%s|%s|\n", std::string(26, '-').c_str(), std::string(14, '-').c_str(),
                std::string(14, '-').c_str(), std::string(12, '-').c_str(), std::string(9, '-').c_str());
    for (const auto& c : cases) {
        auto prog = route::CompileTemplate(c.tpl);
        if (!prog) {
            std::fprintf(stderr, "routematch: %s refused: %s\n", c.tpl.c_str(), prog.error().Message().c_str());
            return 1;
        }
        protocol::Route route{c.tpl, nullptr};
        protocol::http::router r;
        r.Add(&route);
        std::vector<double> ms;
        bool matched = false;
        for (int i = 0; i < runs; ++i) {
            std::map<std::string, std::string> params;
            const auto start = std::chrono::steady_clock::now();
            auto got = r.Match(c.path, params);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            matched = got && *got;
        }
        std::sort(ms.begin(), ms.end());
        const double median = ms[ms.size() / 2];
        std::printf("| %-24s | %12zu | %12.1f | %10.2f | %7s |\n", c.what.c_str(), prog->insts.size(), median,
                    median * 1e6 / double(c.path.size()), matched ? "yes" : "no");
    }
    return 0;
}
