// exceptionImpl, its captured stack and its fixed text forms.
#include "common/exception/exception.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/stack.h"

namespace exception {
namespace {

constexpr int maxStackEntries = 32;

// The call stack at creation, innermost first. The first entry is the creating statement itself, taken
// from its source location so that it names function, file and line on every platform. The return
// addresses of the calls further out are kept raw and named only when the text is asked for.
struct stack {
    platform::StackFrame origin;
    std::vector<uintptr_t> callers;

    // Outer calls the platform cannot name at all are left out: a run of "unknown" lines (every frame on
    // a platform without symbol names, or runtime start-up code) says nothing, while the named frames
    // still show the path that led to the error.
    std::vector<platform::StackFrame> Frames() const {
        std::vector<platform::StackFrame> frames{origin};
        for (uintptr_t pc : callers) {
            if (auto f = platform::ResolveReturnAddress(pc)) {
                f->function = QualifiedFunctionName(f->function);
                frames.push_back(std::move(*f));
            }
        }
        return frames;
    }
};

std::string entryLine(const platform::StackFrame& f) {
    if (f.function.empty()) return "\t\tunknown:0\n";
    return "\t\t" + f.function + "\n\t" + f.file + ":" + std::to_string(f.line) + "\n";
}

std::string dataText(const Data& data) {
    std::string out = "map[";
    bool first = true;
    for (const auto& [k, v] : data) {
        if (!first) out += ' ';
        first = false;
        out += k + ":" + v;
    }
    return out + "]";
}

// New and NewWithData call CaptureStack directly; skipping two frames drops New's own and that of the
// statement's function, which the source location already names.
constexpr int framesAboveCreator = 2;

}  // namespace

class exceptionImpl final : public Exception {
public:
    exceptionImpl(std::string code, common::Error inner, std::shared_ptr<const stack> callers,
                  std::optional<Data> data)
        : errorCode(std::move(code)), inner(std::move(inner)), callers(std::move(callers)), data(std::move(data)) {}

    std::string Error() const override { return errorCode; }
    const Data* GetData() const override { return data ? &*data : nullptr; }
    std::string GetErrorCode() const override { return errorCode; }
    common::Error GetInnerError() const override { return inner; }

    std::string Format(common::Verb verb) const override {
        if (verb == common::Verb::S) return errorCode + "\n";
        std::string out = errorCode + "\n";
        if (data && !data->empty()) out += "\tdata-" + dataText(*data) + "\n";
        if (verb == common::Verb::V) {
            out += entryLine(callers->origin);
        } else {
            for (const auto& f : callers->Frames()) out += entryLine(f);
        }
        if (inner) out += inner.Format(verb) + "\n";
        return out;
    }

private:
    std::string errorCode;
    common::Error inner;
    std::shared_ptr<const stack> callers;
    std::optional<Data> data;
};

namespace {

std::shared_ptr<const stack> makeStack(const std::source_location& loc, std::vector<uintptr_t> callers) {
    auto s = std::make_shared<stack>();
    s->origin = {QualifiedFunctionName(loc.function_name()), loc.file_name(), static_cast<int>(loc.line())};
    s->callers = std::move(callers);
    return s;
}

}  // namespace

[[gnu::noinline]] common::Error New(std::string code, common::Error inner, std::source_location loc) {
    auto callers = platform::CaptureStack(framesAboveCreator, maxStackEntries - 1);
    return common::Error(std::make_shared<exceptionImpl>(std::move(code), std::move(inner),
                                                         makeStack(loc, std::move(callers)), std::nullopt));
}

[[gnu::noinline]] common::Error NewWithData(std::string code, common::Error inner, Data data,
                                            std::source_location loc) {
    auto callers = platform::CaptureStack(framesAboveCreator, maxStackEntries - 1);
    return common::Error(std::make_shared<exceptionImpl>(std::move(code), std::move(inner),
                                                         makeStack(loc, std::move(callers)), std::move(data)));
}

std::string QualifiedFunctionName(std::string_view s) {
    // Template instances carry a note of their arguments: "void f(T) [with T = int]".
    if (auto with = s.find(" [with "); with != std::string_view::npos) s = s.substr(0, with);

    // The parameter list is the last balanced "(...)" that only qualifiers such as "const" or "&" follow.
    auto close = s.find_last_of(')');
    if (close != std::string_view::npos) {
        bool qualifiersOnly = true;
        for (char c : s.substr(close + 1)) {
            if (!(c == ' ' || c == '&' || (c >= 'a' && c <= 'z'))) qualifiersOnly = false;
        }
        if (qualifiersOnly) {
            int depth = 0;
            for (size_t i = close + 1; i-- > 0;) {
                if (s[i] == ')') {
                    ++depth;
                } else if (s[i] == '(' && --depth == 0) {
                    s = s.substr(0, i);
                    break;
                }
            }
        }
    }

    // The return type ends at the last blank outside brackets ("operator bool" keeps its blank).
    size_t start = 0;
    int depth = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '<' || c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == '>' || c == ')' || c == ']' || c == '}') {
            --depth;
        } else if (c == ' ' && depth == 0 && !s.substr(0, i).ends_with("operator")) {
            start = i + 1;
        }
    }
    return std::string(s.substr(start));
}

}  // namespace exception
