// Pieces of matcher program and the ways the pattern syntax combines them: sequence, alternation, repeat.
#pragma once

#include <vector>

#include "common/route/program.h"

namespace route {

// A piece of program. Its jumps count from its own first instruction; a jump to its size leaves it.
struct Frag {
    std::vector<Inst> code;
    bool nullable = true;  // it can match the empty text
};

// Appends b to a (a then b), moving b's jumps along.
void Append(Frag& a, const Frag& b);

// The first alternative that matches, in order; 2 instructions per alternative after the first.
Frag Alternation(const std::vector<Frag>& alternatives);

// a{low,high}, high < 0 for no upper bound; *, + and ? are {0,}, {1,} and {0,1}. Lazy prefers fewer copies.
Frag Repeat(const Frag& a, int low, int high, bool lazy);

// The size of Repeat(a, low, high) for a of size a: checked before it is built.
size_t RepeatSize(size_t a, int low, int high);

}  // namespace route
