// The check a route's regular expression passes before it reaches the regular-expression compiler.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace protocol::http {

// The most states a route's compiled expression may have, estimated from its text (within a fifth or so).
// A repeated part is copied once per repetition, so counts multiply: x{20}{20} is 400 copies of x. Matching
// costs up to some microseconds per state and path byte: at this size a path of a megabyte (the most a
// request head holds) takes seconds at worst, while [0-9a-f]{32} takes 36 states.
inline constexpr size_t maxRouteStates = 500;
// The most capture groups (each variable is one); a matcher carries every group's bounds along each state.
inline constexpr size_t maxRouteGroups = 32;

// The states of expr when it is an expression the router compiles: no back-references (the compiler reads
// their numbers, and repetition counts, without overflow checks), at most maxRouteGroups groups and groups
// nested at most 32 deep. None for any other; syntax this reading does not know is refused too (the
// compiler would refuse it as well). The estimate saturates at 2^31.
std::optional<size_t> RoutePatternStates(std::string_view expr);

// Whether the router compiles expr: RoutePatternStates gives at most maxRouteStates.
bool SupportedRoutePattern(std::string_view expr);

}  // namespace protocol::http
