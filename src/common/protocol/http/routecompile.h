// Route templates ("/items/{id}", "/c/{code:[A-Z]{3}}") compiled to programs for the route matcher.
#pragma once

#include <string_view>

#include "base/error.h"
#include "common/protocol/http/routeprogram.h"

namespace protocol::http {

// The program that matches exactly the paths tpl describes, from the first character to the last. A part
// {name} matches one or more characters other than "/", a part {name:pattern} the regular expression
// pattern: leftmost-first, in the usual syntax without back-references or look-arounds, repeat counts and
// their nested products up to maxRouteRepeat. Fails, saying why, for a template that cannot be compiled.
common::Result<RouteProgram> CompileRouteTemplate(std::string_view tpl);

// Why a route template matches no path at all, or the empty text for one that compiles (literal
// templates, without braces, always do).
std::string RouteTemplateProblem(std::string_view tpl);

}  // namespace protocol::http
