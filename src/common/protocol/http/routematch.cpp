// The route matcher: a Pike VM. Threads are kept in priority order, one per instruction, each with its
// own copy of the variables' bounds; a thread that reaches an instruction another has reached first at the
// same position is dropped, which is what keeps the cost linear and gives leftmost-first answers.
#include "common/protocol/http/routematch.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace protocol::http {
namespace {

bool isWordChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool inClass(const RouteClass& c, uint32_t ch) {
    auto after = std::upper_bound(c.begin(), c.end(), ch, [](uint32_t v, const auto& r) { return v < r.first; });
    return after != c.begin() && ch <= std::prev(after)->second;
}

// The threads at one position: a sparse set of instructions in insertion (priority) order, with the
// bounds each thread carries.
class threadList {
public:
    threadList(size_t insts, size_t slots) : sparse_(insts), dense_(insts), slots_(slots), bounds_(insts * slots) {}
    bool Has(uint32_t pc) const { return sparse_[pc] < size_ && dense_[sparse_[pc]] == pc; }
    void Add(uint32_t pc) {
        sparse_[pc] = static_cast<uint32_t>(size_);
        dense_[size_++] = pc;
    }
    void Clear() { size_ = 0; }
    size_t Size() const { return size_; }
    uint32_t At(size_t k) const { return dense_[k]; }
    int32_t* Bounds(uint32_t pc) { return bounds_.data() + pc * slots_; }

private:
    std::vector<uint32_t> sparse_, dense_;
    size_t size_ = 0;
    size_t slots_;
    std::vector<int32_t> bounds_;
};

class pikeVM {
public:
    pikeVM(const RouteProgram& prog, std::string_view path)
        : prog_(prog), path_(path), slots_(2 * prog.variables.size()), current_(prog.insts.size(), slots_),
          next_(prog.insts.size(), slots_), work_(slots_, -1) {}

    common::Result<bool> Run(common::Deadline deadline, std::vector<std::string_view>& values) {
        std::fill(work_.begin(), work_.end(), -1);
        follow(current_, 0, 0, work_.data());
        size_t steps = 0;
        for (size_t pos = 0; pos < path_.size();) {
            if (current_.Size() == 0) return false;
            // Reading the clock costs far more than a step; once every 256 characters is often enough.
            if (deadline && (++steps & 255) == 0 && std::chrono::steady_clock::now() > *deadline) {
                return common::Fail(common::DeadlineExceeded());
            }
            size_t width = 1;
            const uint32_t ch = DecodeRouteChar(path_, pos, width);
            next_.Clear();
            for (size_t k = 0; k < current_.Size(); ++k) {
                const uint32_t pc = current_.At(k);
                const RouteInst& in = prog_.insts[pc];
                const bool consumes = (in.op == RouteOp::Char && in.x == ch) ||
                                      (in.op == RouteOp::Class && inClass(prog_.classes[in.x], ch));
                if (consumes) follow(next_, pc + 1, pos + width, current_.Bounds(pc));
            }
            std::swap(current_, next_);
            pos += width;
        }
        for (size_t k = 0; k < current_.Size(); ++k) {
            const uint32_t pc = current_.At(k);
            if (prog_.insts[pc].op != RouteOp::Match) continue;
            const int32_t* b = current_.Bounds(pc);
            values.clear();
            for (size_t v = 0; v < prog_.variables.size(); ++v) {
                values.push_back(path_.substr(size_t(b[2 * v]), size_t(b[2 * v + 1] - b[2 * v])));
            }
            return true;
        }
        return false;
    }

private:
    // Adds the threads that start at pc at position pos, following branches in priority order, each
    // reaching an instruction that consumes a character, or the match.
    void follow(threadList& list, uint32_t pc0, size_t pos, const int32_t* bounds) {
        std::copy(bounds, bounds + slots_, work_.data());
        stack_.clear();
        stack_.push_back({pc0, noSlot, 0});
        while (!stack_.empty()) {
            const pending e = stack_.back();
            stack_.pop_back();
            if (e.slot != noSlot) {  // leaving a Save: its slot gets back the value it had
                work_[e.slot] = e.value;
                continue;
            }
            for (uint32_t pc = e.pc; !list.Has(pc);) {
                list.Add(pc);
                const RouteInst& in = prog_.insts[pc];
                if (in.op == RouteOp::Jmp) {
                    pc = in.x;
                } else if (in.op == RouteOp::Split) {
                    stack_.push_back({in.y, noSlot, 0});
                    pc = in.x;
                } else if (in.op == RouteOp::Save) {
                    stack_.push_back({0, in.x, work_[in.x]});
                    work_[in.x] = static_cast<int32_t>(pos);
                    ++pc;
                } else if (in.op == RouteOp::Assert) {
                    if (!holds(static_cast<RouteAssert>(in.x), pos)) break;
                    ++pc;
                } else {
                    std::copy(work_.begin(), work_.end(), list.Bounds(pc));
                    break;
                }
            }
        }
    }

    bool holds(RouteAssert test, size_t pos) const {
        const bool atStart = pos == 0, atEnd = pos == path_.size();
        switch (test) {
            case RouteAssert::BeginText: return atStart;
            case RouteAssert::EndText: return atEnd;
            case RouteAssert::BeginLine: return atStart || path_[pos - 1] == '\n';
            case RouteAssert::EndLine: return atEnd || path_[pos] == '\n';
            case RouteAssert::WordBoundary:
            case RouteAssert::NotWordBoundary: {
                const bool boundary = (!atStart && isWordChar(path_[pos - 1])) != (!atEnd && isWordChar(path_[pos]));
                return boundary == (test == RouteAssert::WordBoundary);
            }
        }
        return false;
    }

    static constexpr uint32_t noSlot = ~uint32_t{0};
    struct pending {
        uint32_t pc;
        uint32_t slot;  // noSlot for a thread to follow; else a slot to restore
        int32_t value;
    };

    const RouteProgram& prog_;
    std::string_view path_;
    size_t slots_;
    threadList current_, next_;
    std::vector<int32_t> work_;
    std::vector<pending> stack_;
};

}  // namespace

common::Result<bool> MatchRouteProgram(const RouteProgram& prog, std::string_view path, common::Deadline deadline,
                                       std::vector<std::string_view>& values) {
    // Positions are kept in 32 bits; a request head, and so its path, is far shorter.
    if (path.size() > size_t{INT32_MAX}) return false;
    return pikeVM(prog, path).Run(deadline, values);
}

}  // namespace protocol::http
