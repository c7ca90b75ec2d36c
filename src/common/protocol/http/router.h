// Route templates with {name} and {name:pattern} parts, matched against the decoded URL path.
#pragma once

#include <map>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "common/protocol/model.h"

namespace protocol::http {

class router {
public:
    // Adds a route after the earlier ones; route must outlive the router. A template that cannot be
    // compiled is kept but matches nothing.
    void Add(const Route* route);

    // The first route, in order of addition, whose template matches path, with the values of its variables.
    const Route* Match(const std::string& path, std::map<std::string, std::string>& params) const;

private:
    struct entry {
        const Route* route;
        bool literal = false;                               // no variables: plain comparison
        std::optional<std::regex> pattern;                  // none when the template did not compile
        std::vector<std::pair<std::string, size_t>> vars;   // variable name and its capture group
    };
    std::vector<entry> entries_;
};

}  // namespace protocol::http
