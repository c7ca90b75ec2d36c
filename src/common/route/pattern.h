// The regular expression of a route template's {name:pattern} part, parsed to a program fragment.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "common/route/fragment.h"

namespace route {

struct ParsedPattern {
    Frag frag;
    // Where the pattern ends: the "}" that closes the variable, or npos when the text ends first.
    size_t end = std::string_view::npos;
};

// Parses the pattern that starts at text[from] (leftmost-first, in the usual syntax without
// back-references or look-arounds, ASCII-only case folding). The pattern ends at the first "}" that closes
// no brace of its own: a brace in an escape, a bracket expression or \Q...\E, or one of a repeat count,
// closes none, and braces of literal text nest. Character classes are added to classes, which the
// fragment's class numbers index. Fails, saying why, for a pattern that cannot be compiled or whose
// fragment would take more than budget instructions.
common::Result<ParsedPattern> ParsePattern(std::string_view text, size_t from, std::vector<CharClass>& classes,
                                           size_t budget);

}  // namespace route
