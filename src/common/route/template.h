// Route templates ("/items/{id}", "/c/{code:[A-Z]{3}}") compiled to programs for the route matcher.
#pragma once

#include <string_view>

#include "base/error.h"
#include "common/route/program.h"

namespace route {

// The program that matches exactly the paths tpl describes, from the first character to the last. A part
// {name} matches one or more characters other than "/", a part {name:pattern} the regular expression
// pattern (see pattern.h for where a pattern ends). Fails, saying why, for a template that cannot be
// compiled: unbalanced braces, a variable without a name or pattern, a pattern that cannot be compiled, or
// a program over maxInstructions.
common::Result<Program> CompileTemplate(std::string_view tpl);

}  // namespace route
