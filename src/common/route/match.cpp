// The route matcher, a breadth-first simulation of the program. Threads are kept in priority order, one per
// instruction, each with the variables' bounds it has seen; a thread that reaches an instruction another
// has reached first at the same position is dropped, which keeps the cost linear and the answers
// leftmost-first.
#include "common/route/match.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace route {
namespace {

bool isWordChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool inClass(const CharClass& c, uint32_t ch) {
    auto after = std::upper_bound(c.begin(), c.end(), ch, [](uint32_t v, const auto& r) { return v < r.first; });
    return after != c.begin() && ch <= std::prev(after)->second;
}

// The variables' bounds of threads, in blocks shared between threads until a Save changes one (the
// changed thread gets a copy), so that moving a thread along costs the same whatever the number of variables.
class boundsPool {
public:
    explicit boundsPool(size_t slots) : slots_(slots) {}
    uint32_t New() {
        if (free_.empty()) {
            free_.push_back(static_cast<uint32_t>(refs_.size()));
            refs_.push_back(0);
            slab_.resize(slab_.size() + slots_);
        }
        const uint32_t b = free_.back();
        free_.pop_back();
        refs_[b] = 1;
        return b;
    }
    uint32_t Copy(uint32_t from) {
        const uint32_t b = New();
        std::copy_n(slab_.begin() + long(from * slots_), slots_, slab_.begin() + long(b * slots_));
        return b;
    }
    void Ref(uint32_t b) { ++refs_[b]; }
    void Unref(uint32_t b) {
        if (--refs_[b] == 0) free_.push_back(b);
    }
    int32_t* At(uint32_t b) { return slab_.data() + b * slots_; }

private:
    size_t slots_;
    std::vector<int32_t> slab_;
    std::vector<uint32_t> refs_;
    std::vector<uint32_t> free_;
};

// The threads at one position, in priority order: a thread sits at a consuming instruction or the match and
// holds a reference to its bounds.
class threadList {
public:
    explicit threadList(size_t insts) : bounds_(insts) { threads_.reserve(insts); }
    void Add(uint32_t pc, uint32_t bounds) {
        threads_.push_back(pc);
        bounds_[pc] = bounds;
    }
    size_t Size() const { return threads_.size(); }
    uint32_t At(size_t k) const { return threads_[k]; }
    uint32_t Bounds(uint32_t pc) const { return bounds_[pc]; }
    // Empties the list, letting go of its threads' bounds.
    void Clear(boundsPool& pool) {
        for (uint32_t pc : threads_) pool.Unref(bounds_[pc]);
        threads_.clear();
    }

private:
    std::vector<uint32_t> threads_;
    std::vector<uint32_t> bounds_;
};

class pikeVM {
public:
    pikeVM(const Program& prog, std::string_view path)
        : prog_(prog), path_(path), slots_(2 * prog.variables.size()), pool_(slots_), current_(prog.insts.size()),
          next_(prog.insts.size()), visited_(prog.insts.size(), 0), stack_(prog.insts.size() + 1) {}

    common::Result<bool> Run(common::Deadline deadline, std::vector<std::string_view>& values) {
        const uint32_t unset = pool_.New();
        std::fill_n(pool_.At(unset), slots_, -1);
        ++round_;
        follow(current_, 0, 0, unset);
        pool_.Unref(unset);
        size_t steps = 0;
        for (size_t pos = 0; pos < path_.size();) {
            if (current_.Size() == 0) return false;
            // Reading the clock costs far more than a step; once every 256 characters is often enough.
            if (deadline && (++steps & 255) == 0 && std::chrono::steady_clock::now() > *deadline) {
                return common::Fail(common::DeadlineExceeded());
            }
            size_t width = 1;
            const uint32_t ch = DecodeChar(path_, pos, width);
            ++round_;  // next_ is filled afresh: no instruction is visited yet
            for (size_t k = 0; k < current_.Size(); ++k) {
                const uint32_t pc = current_.At(k);
                const Inst& in = prog_.insts[pc];
                const bool consumes = (in.op == Op::Char && in.x == ch) ||
                                      (in.op == Op::Class && inClass(prog_.classes[in.x], ch));
                if (consumes) follow(next_, pc + 1, pos + width, current_.Bounds(pc));
            }
            current_.Clear(pool_);
            std::swap(current_, next_);
            pos += width;
        }
        for (size_t k = 0; k < current_.Size(); ++k) {
            const uint32_t pc = current_.At(k);
            if (prog_.insts[pc].op != Op::Match) continue;
            const int32_t* b = pool_.At(current_.Bounds(pc));
            values.clear();
            for (size_t v = 0; v < prog_.variables.size(); ++v) {
                values.push_back(path_.substr(size_t(b[2 * v]), size_t(b[2 * v + 1] - b[2 * v])));
            }
            return true;
        }
        return false;
    }

private:
    // Adds the threads that start at pc at position pos with the given bounds, following branches in
    // priority order, each reaching an instruction that consumes a character, or the match.
    void follow(threadList& list, uint32_t pc0, size_t pos, uint32_t bounds) {
        if (visited_[pc0] == round_) return;
        uint32_t own = bounds;  // the bounds of the branch being followed, with a reference of its own
        pool_.Ref(own);
        // Each Split and Save pushes once at most, being visited once: the stack never outgrows the program.
        size_t depth = 0;
        stack_[depth++] = {pc0, noBounds};
        while (depth > 0) {
            const pending e = stack_[--depth];
            if (e.restore != noBounds) {  // back out of a Save: the bounds from before it again
                pool_.Unref(own);
                own = e.restore;
                continue;
            }
            for (uint32_t pc = e.pc; visited_[pc] != round_;) {
                visited_[pc] = round_;
                const Inst& in = prog_.insts[pc];
                if (in.op == Op::Jmp) {
                    pc = in.x;
                } else if (in.op == Op::Split) {
                    stack_[depth++] = {in.y, noBounds};
                    pc = in.x;
                } else if (in.op == Op::Save) {
                    stack_[depth++] = {0, own};  // takes over the reference
                    own = pool_.Copy(own);
                    pool_.At(own)[in.x] = static_cast<int32_t>(pos);
                    ++pc;
                } else if (in.op == Op::Assert) {
                    if (!holds(static_cast<Assert>(in.x), pos)) break;
                    ++pc;
                } else {
                    pool_.Ref(own);
                    list.Add(pc, own);
                    break;
                }
            }
        }
        pool_.Unref(own);
    }

    bool holds(Assert test, size_t pos) const {
        const bool atStart = pos == 0, atEnd = pos == path_.size();
        switch (test) {
            case Assert::BeginText: return atStart;
            case Assert::EndText: return atEnd;
            case Assert::BeginLine: return atStart || path_[pos - 1] == '\n';
            case Assert::EndLine: return atEnd || path_[pos] == '\n';
            case Assert::WordBoundary:
            case Assert::NotWordBoundary: {
                const bool boundary = (!atStart && isWordChar(path_[pos - 1])) != (!atEnd && isWordChar(path_[pos]));
                return boundary == (test == Assert::WordBoundary);
            }
        }
        return false;
    }

    static constexpr uint32_t noBounds = ~uint32_t{0};
    struct pending {
        uint32_t pc;
        uint32_t restore;  // noBounds for a branch to follow; else the bounds to return to
    };

    const Program& prog_;
    std::string_view path_;
    size_t slots_;
    boundsPool pool_;
    threadList current_, next_;
    // The instructions visited while filling a list: those marked with the current round. A round per list
    // filled saves clearing the marks.
    std::vector<uint64_t> visited_;
    uint64_t round_ = 0;
    std::vector<pending> stack_;
};

}  // namespace

common::Result<bool> Match(const Program& prog, std::string_view path, common::Deadline deadline,
                           std::vector<std::string_view>& values) {
    // Positions are kept in 32 bits; a request head, and so its path, is far shorter.
    if (path.size() > size_t{INT32_MAX}) return false;
    return pikeVM(prog, path).Run(deadline, values);
}

}  // namespace route
