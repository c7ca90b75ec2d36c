// Runs a compiled route template over a path in time linear in the path, simulating the program breadth
// first: every character advances each live thread once, and there are never more threads than instructions.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "common/route/program.h"

namespace route {

// Whether prog matches all of path; on a match, values holds each variable's text, in the program's
// order, with the leftmost-first choice among the ways to match. Fails with common::DeadlineExceeded once
// the deadline has passed, so that a request's time limit covers its matching too.
common::Result<bool> Match(const Program& prog, std::string_view path, common::Deadline deadline,
                           std::vector<std::string_view>& values);

}  // namespace route
