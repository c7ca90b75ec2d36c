// Route templates with {name} and {name:pattern} parts, matched against the decoded URL path.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "common/protocol/model.h"
#include "common/route/program.h"

namespace protocol::http {

class router {
public:
    // Adds a route after the earlier ones, compiling its template once; route must outlive the router. A
    // template that cannot be compiled is kept but matches nothing (Problem says why).
    void Add(const Route* route);

    // The first route, in order of addition, whose template matches path, with the values of its
    // variables; none when no route matches. Fails with common::DeadlineExceeded once the deadline passes.
    common::Result<const Route*> Match(const std::string& path, std::map<std::string, std::string>& params,
                                       common::Deadline deadline = std::nullopt) const;

    // Why the first route added with this template matches no path; the empty text when it compiled (literal
    // templates, without braces, always do) or no such route was added.
    std::string Problem(const std::string& tpl) const;

private:
    struct entry {
        const Route* route;
        bool literal = false;                 // no variables: plain comparison
        std::optional<route::Program> program; // none when the template did not compile
        std::string problem;                   // why it did not
    };
    std::vector<entry> entries_;
};

}  // namespace protocol::http
