// Sets of characters for bracket expressions, escapes and the dot: building, negating, folding case.
#pragma once

#include <optional>
#include <string_view>

#include "common/route/program.h"

namespace route {

// Sorts and merges the ranges of c.
void Normalize(CharClass& c);

// Every character (decoded or raw byte) that c leaves out.
CharClass Negate(CharClass c);

// Adds the other case of every ASCII letter in c; case is folded for ASCII letters only.
void FoldCase(CharClass& c);

// The characters of \d, \s and \w.
CharClass DigitChars();
CharClass SpaceChars();
CharClass WordChars();

// A named class of a bracket expression, [:name:]; none for an unknown name.
std::optional<CharClass> PosixClass(std::string_view name);

// The negation of a named or escaped class under the case flag: the class is folded before it is negated,
// so that (?i)[[:^upper:]] leaves out the lower-case letters too.
CharClass NegatedClass(CharClass c, bool caseless);

}  // namespace route
