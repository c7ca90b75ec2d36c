// Route templates with {name} and {name:pattern} parts, matched against the decoded URL path.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "common/protocol/http/routeprogram.h"
#include "common/protocol/model.h"

namespace protocol::http {

class router {
public:
    // Adds a route after the earlier ones; route must outlive the router. A template that cannot be
    // compiled is kept but matches nothing (RouteTemplateProblem says why).
    void Add(const Route* route);

    // The first route, in order of addition, whose template matches path, with the values of its
    // variables; none when no route matches. Fails with common::DeadlineExceeded once the deadline passes.
    common::Result<const Route*> Match(const std::string& path, std::map<std::string, std::string>& params,
                                       common::Deadline deadline = std::nullopt) const;

private:
    struct entry {
        const Route* route;
        bool literal = false;                // no variables: plain comparison
        std::optional<RouteProgram> program; // none when the template did not compile
    };
    std::vector<entry> entries_;
};

}  // namespace protocol::http
