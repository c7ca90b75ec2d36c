// Builds program fragments in time linear in their size, so that no pattern costs more to compile than
// its program is large.
#include "common/route/fragment.h"

#include <algorithm>

namespace route {
namespace {

Inst split(uint32_t preferred, uint32_t other, bool lazy) {
    return lazy ? Inst{Op::Split, other, preferred} : Inst{Op::Split, preferred, other};
}

Frag plus(const Frag& a, bool lazy) {
    Frag f = a;
    f.code.push_back(split(0, static_cast<uint32_t>(a.code.size()) + 1, lazy));
    return f;
}

Frag quest(const Frag& a, bool lazy) {
    Frag f{{split(1, static_cast<uint32_t>(a.code.size()) + 1, lazy)}, true};
    Append(f, a);
    f.nullable = true;
    return f;
}

Frag star(const Frag& a, bool lazy) {
    // A loop over a part that can match nothing must try that part before it leaves, or the empty
    // iteration, reached first, would decide the choice: such a loop is built as (a+)?.
    if (a.nullable) return quest(plus(a, lazy), lazy);
    const auto sa = static_cast<uint32_t>(a.code.size());
    Frag f{{split(1, sa + 2, lazy)}, true};
    Append(f, a);
    f.code.push_back({Op::Jmp, 0});
    f.nullable = true;
    return f;
}

}  // namespace

void Append(Frag& a, const Frag& b) {
    const auto offset = static_cast<uint32_t>(a.code.size());
    for (Inst in : b.code) {
        if (in.op == Op::Split) in.x += offset, in.y += offset;
        if (in.op == Op::Jmp) in.x += offset;
        a.code.push_back(in);
    }
    a.nullable = a.nullable && b.nullable;
}

Frag Alternation(const std::vector<Frag>& alternatives) {
    if (alternatives.size() == 1) return alternatives.front();
    size_t total = 0;
    for (const Frag& a : alternatives) total += a.code.size() + 2;
    const auto end = static_cast<uint32_t>(total - 2);
    // Each alternative but the last: a split that tries it first and the next one after, then a jump past
    // the rest.
    Frag f{{}, false};
    f.code.reserve(end);
    for (size_t k = 0; k < alternatives.size(); ++k) {
        const Frag& a = alternatives[k];
        const bool last = k + 1 == alternatives.size();
        const auto here = static_cast<uint32_t>(f.code.size());
        if (!last) f.code.push_back(split(here + 1, here + static_cast<uint32_t>(a.code.size()) + 2, false));
        const bool nullable = f.nullable || a.nullable;
        Append(f, a);
        f.nullable = nullable;
        if (!last) f.code.push_back({Op::Jmp, end});
    }
    return f;
}

Frag Repeat(const Frag& a, int low, int high, bool lazy) {
    Frag f;
    for (int k = 0; k < low - (high < 0 && low > 0 ? 1 : 0); ++k) Append(f, a);
    if (high < 0) {
        Append(f, low > 0 ? plus(a, lazy) : star(a, lazy));
        return f;
    }
    // The optional copies nested, (a(a)?)?, so that a path keeps few threads alive: each one's split skips
    // to the end of them all.
    const auto sa = static_cast<uint32_t>(a.code.size());
    const auto end = static_cast<uint32_t>(f.code.size()) + static_cast<uint32_t>(high - low) * (sa + 1);
    const bool nullable = f.nullable || low == 0;
    for (int k = low; k < high; ++k) {
        const auto here = static_cast<uint32_t>(f.code.size());
        f.code.push_back(split(here + 1, end, lazy));
        Append(f, a);
    }
    f.nullable = nullable;
    return f;
}

size_t RepeatSize(size_t a, int low, int high) {
    if (high < 0) return low == 0 ? a + 2 : a * static_cast<size_t>(low) + 1;
    return a * static_cast<size_t>(high) + static_cast<size_t>(high - low);
}

}  // namespace route
