// Splits route templates into literal text and variables, and builds the whole template's program.
#include "common/route/template.h"

#include <set>
#include <string>

#include "common/route/pattern.h"

namespace route {
namespace {

// A {name} part matches what this pattern does; the brace ends it as it ends a written pattern.
constexpr std::string_view defaultPattern = "[^/]+}";

std::unexpected<common::Error> tooLarge() {
    return common::Fail("template too large: over " + std::to_string(maxInstructions) + " instructions");
}

}  // namespace

common::Result<Program> CompileTemplate(std::string_view tpl) {
    Program prog;
    Frag whole;
    std::vector<Inst>& code = whole.code;
    std::set<std::string, std::less<>> names;
    // A variable adds two Saves around its pattern, and the program ends in two instructions.
    constexpr size_t perVariable = 2, tail = 2;
    for (size_t i = 0; i < tpl.size();) {
        // Checked on every turn so that a long literal text stops early. At 4998 instructions a
        // turn may still add a Char, so the check after the loop is needed too: 4999 plus the two
        // closing instructions is 5001.
        if (code.size() + tail > maxInstructions) return tooLarge();
        // A variable's own "}" is stepped over when i is advanced below, so one met here closes
        // nothing.
        if (tpl[i] == '}') return common::Fail("unbalanced braces");
        if (tpl[i] != '{') {
            size_t width = 1;
            code.push_back({Op::Char, DecodeChar(tpl, i, width)});
            i += width;
            continue;
        }
        const size_t nameEnd = tpl.find_first_of("{}:", i + 1);
        if (nameEnd == std::string_view::npos || tpl[nameEnd] == '{') return common::Fail("unbalanced braces");
        const std::string name(tpl.substr(i + 1, nameEnd - i - 1));
        if (name.empty()) return common::Fail("a variable without a name");
        if (!names.insert(name).second) return common::Fail("variable " + name + " named twice");
        if (prog.variables.size() == maxVariables) {
            return common::Fail("more than " + std::to_string(maxVariables) + " variables");
        }
        const bool written = tpl[nameEnd] == ':';
        // For a plain {name}, from and the parsed end are positions in defaultPattern, not in tpl.
        const std::string_view text = written ? tpl : defaultPattern;
        const size_t from = written ? nameEnd + 1 : 0;
        const size_t used = code.size() + perVariable + tail;
        // used can reach 5002 here, and the unsigned subtraction would then wrap to a huge budget.
        const size_t budget = used < maxInstructions ? maxInstructions - used : 0;
        common::Result<ParsedPattern> parsed = ParsePattern(text, from, prog.classes, budget);
        if (!parsed) return common::Fail("variable " + name + ": " + parsed.error().Message());
        if (parsed->end == std::string_view::npos) return common::Fail("unbalanced braces");
        // The closing brace comes at once, as in "{id:}".
        if (parsed->end == from) return common::Fail("variable " + name + " without a pattern");
        // Taken before the name is pushed, so it is this variable's index doubled: the third
        // variable gets slots 4 and 5.
        const auto slot = static_cast<uint32_t>(2 * prog.variables.size());
        prog.variables.push_back(name);
        code.push_back({Op::Save, slot});
        Append(whole, parsed->frag);
        code.push_back({Op::Save, slot + 1});
        // In "/c/{code:[A-Z]{3}}" the pattern starts at 9 and ends at the brace at 17, so i
        // becomes 18, the end of the text.
        i = written ? parsed->end + 1 : nameEnd + 1;
    }
    // Without this test a path that merely begins with what the template describes would reach
    // Match.
    code.push_back({Op::Assert, uint32_t(Assert::EndText)});
    code.push_back({Op::Match});
    if (code.size() > maxInstructions) return tooLarge();
    prog.insts = std::move(code);
    return prog;
}

}  // namespace route
