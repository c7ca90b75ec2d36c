// Compiles route templates to anchored regular expressions and matches paths against them in order.
#include "common/protocol/http/router.h"

#include <set>

#include "common/protocol/http/routepattern.h"

namespace protocol::http {
namespace {

// libstdc++'s default matcher recurses once per input character and overflows the stack on a long
// path; the polynomial (breadth-first) matcher runs in bounded stack. Every expression passes
// SupportedRoutePattern before the compiler sees it.
constexpr auto regexFlags = std::regex::ECMAScript | std::regex_constants::__polynomial;

std::string escapeLiteral(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (std::string_view("^$\\.*+?()[]{}|").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

struct compiled {
    std::regex pattern;
    std::vector<std::pair<std::string, size_t>> vars;
};

// Braces nest, so that a pattern such as [0-9]{3} can stand inside a variable.
std::optional<compiled> compile(const std::string& tpl) {
    std::string expr;
    std::vector<std::pair<std::string, size_t>> vars;
    std::set<std::string> names;
    size_t groups = 0;
    size_t states = 0;  // of the variables' patterns, each compiled alone first
    size_t literalStart = 0;
    size_t open = 0;
    int level = 0;
    for (size_t i = 0; i < tpl.size(); ++i) {
        if (tpl[i] == '{') {
            if (level++ == 0) open = i;
        } else if (tpl[i] == '}') {
            if (--level < 0) return std::nullopt;
            if (level > 0) continue;
            expr += escapeLiteral(std::string_view(tpl).substr(literalStart, open - literalStart));
            literalStart = i + 1;

            std::string inner = tpl.substr(open + 1, i - open - 1);
            auto colon = inner.find(':');
            std::string name = inner.substr(0, colon);
            std::string pat = colon == std::string::npos ? "[^/]+" : inner.substr(colon + 1);
            if (name.empty() || pat.empty() || !names.insert(name).second) return std::nullopt;
            std::optional<size_t> patStates = RoutePatternStates(pat);
            if (!patStates || *patStates > maxRouteStates - states) return std::nullopt;
            states += *patStates;
            std::regex alone(pat, regexFlags);  // its own groups shift the numbers of later variables
            vars.emplace_back(name, ++groups);
            groups += alone.mark_count();
            expr += "(" + pat + ")";
        }
    }
    if (level != 0) return std::nullopt;
    expr += escapeLiteral(std::string_view(tpl).substr(literalStart));
    // The literal text around the variables counts towards the whole's size too.
    if (!SupportedRoutePattern(expr)) return std::nullopt;
    return compiled{std::regex(expr, regexFlags), std::move(vars)};
}

}  // namespace

void router::Add(const Route* route) {
    entry e{route, false, std::nullopt, {}};
    if (route->Path.find_first_of("{}") == std::string::npos) {
        e.literal = true;
    } else {
        try {
            if (auto c = compile(route->Path)) {
                e.pattern = std::move(c->pattern);
                e.vars = std::move(c->vars);
            }
        } catch (const std::regex_error&) {
            // Left without a pattern: matches nothing.
        }
    }
    entries_.push_back(std::move(e));
}

const Route* router::Match(const std::string& path, std::map<std::string, std::string>& params) const {
    for (const auto& e : entries_) {
        if (e.literal) {
            if (e.route->Path == path) {
                params.clear();
                return e.route;
            }
            continue;
        }
        if (!e.pattern) continue;
        std::smatch m;
        bool matched = false;
        try {
            matched = std::regex_match(path, m, *e.pattern);
        } catch (const std::regex_error&) {
            matched = false;  // a matcher that gives up counts as no match
        }
        if (!matched) continue;
        params.clear();
        for (const auto& [name, group] : e.vars) params[name] = m[static_cast<int>(group)].str();
        return e.route;
    }
    return nullptr;
}

}  // namespace protocol::http
