// Compiles route templates to matcher programs and matches paths against them in order.
#include "common/protocol/http/router.h"

#include "common/route/match.h"
#include "common/route/template.h"

namespace protocol::http {

// Keeps routes in a vector and answers a path with the first one that fits. Add settles each
// template once as literal text, a compiled program or a stored problem text, so Match only
// compares strings or runs programs. Problem looks that stored text up by template.
void router::Add(const Route* route) {
    entry e{route, false, std::nullopt, {}};
    if (route->Path.find_first_of("{}") == std::string::npos) {
        e.literal = true;
    } else if (common::Result<route::Program> prog = route::CompileTemplate(route->Path)) {
        e.program = std::move(*prog);
    } else {
        e.problem = prog.error().Message();
    }
    entries_.push_back(std::move(e));
}

common::Result<const Route*> router::Match(const std::string& path, std::map<std::string, std::string>& params,
                                           common::Deadline deadline) const {
    std::vector<std::string_view> values;
    for (const auto& e : entries_) {
        if (e.literal) {
            if (e.route->Path != path) continue;
            // The map is cleared only once a route has matched, so a search that finds nothing
            // leaves the caller's params as they were.
            params.clear();
            return e.route;
        }
        // An error from the matcher ends the whole search instead of moving on to the next route.
        if (!e.program || !TRY(route::Match(*e.program, path, deadline, values))) continue;
        params.clear();
        for (size_t v = 0; v < values.size(); ++v) params[e.program->variables[v]] = std::string(values[v]);
        return e.route;
    }
    return nullptr;
}

std::string router::Problem(const std::string& tpl) const {
    for (const auto& e : entries_) {
        if (e.route->Path == tpl) return e.problem;
    }
    return {};
}

}  // namespace protocol::http
