// Exceptions: code, inner error, data, and the text forms with their stack entry lines.
#include <gtest/gtest.h>

#include <regex>

#include "common/exception/exception.h"

// Outside the anonymous namespace so that the dynamic symbol table can name it in stack entries.
namespace exceptiontest {

// Checks exceptions mostly through their printed text: S gives the code, V adds the innermost
// stack entry, PlusV the whole stack, and both of these end with the inner error's own form. The
// stack tests cut the known text off and pass the rest to entryLines, which splits it by
// entryPattern and fails the test if anything remains. This recursion makes its error at depth 0,
// below more calls than a stack may hold, and must not be inlined or its frames would vanish from
// the entries.
[[gnu::noinline]] common::Error nested(int depth) {
    if (depth == 0) return exception::New("ErrDeep");
    auto e = nested(depth - 1);
    asm volatile("" ::: "memory");  // keeps the recursion a real call chain
    return e;
}

}  // namespace exceptiontest

namespace {

// One entry: two tabs and the function, then a tab, the source path, a colon and the line number.
// The path may hold colons itself, as after a drive letter; only one followed by digits up to the
// line break ends it.
const std::string entryPattern = "\t\t[^\n]+\n\t[^\n]*:[0-9]+\n";

std::vector<std::string> entryLines(std::string stack) {
    std::vector<std::string> out;
    std::smatch m;
    std::regex entry("^" + entryPattern);
    while (std::regex_search(stack, m, entry)) {
        // The match refers into stack, so its text has to be copied out before stack is
        // overwritten with the remainder.
        out.push_back(m.str());
        stack = m.suffix();
    }
    EXPECT_EQ(stack, "") << "left after the entry lines";
    return out;
}

TEST(Exception, CarriesCodeInnerErrorAndNoData) {
    common::Error inner("EOF");
    common::Error e = exception::New("ErrFileSystemLogMsgListener", inner);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.Message(), "ErrFileSystemLogMsgListener");
    const auto* ex = e.As<exception::Exception>();
    ASSERT_NE(ex, nullptr);
    EXPECT_EQ(ex->Error(), "ErrFileSystemLogMsgListener");
    EXPECT_EQ(ex->GetErrorCode(), "ErrFileSystemLogMsgListener");
    EXPECT_EQ(ex->GetInnerError().Value(), inner.Value());
    EXPECT_EQ(ex->GetData(), nullptr);

    auto noInner = exception::New("LoggingFileNotOpened");
    EXPECT_FALSE(noInner.As<exception::Exception>()->GetInnerError());
}

TEST(Exception, TextForms) {
    common::Error inner("open C:\\log: Access is denied.");
    // The entry names the line of the New call, so that call must stay directly below this one; a
    // line put between them breaks the expected text.
    const int line = __LINE__ + 1;
    common::Error e = exception::New("LoggingFileNotOpened", inner);
    const std::string first = "\t\t{anonymous}::Exception_TextForms_Test::TestBody\n\t" + std::string(__FILE__) + ":" +
                              std::to_string(line) + "\n";

    EXPECT_EQ(e.Format(common::Verb::S), "LoggingFileNotOpened\n");
    EXPECT_EQ(e.Format(common::Verb::V), "LoggingFileNotOpened\n" + first + "open C:\\log: Access is denied.\n");

    std::string plus = e.Format(common::Verb::PlusV);
    ASSERT_TRUE(plus.starts_with("LoggingFileNotOpened\n" + first)) << plus;
    ASSERT_TRUE(plus.ends_with("\nopen C:\\log: Access is denied.\n")) << plus;
    // 21 is the length of the code with its line break, 31 that of the inner message with its own.
    // The two asserts above make sure both are there, so the subtraction cannot wrap round.
    auto entries = entryLines(plus.substr(21, plus.size() - 21 - 31));
    ASSERT_GE(entries.size(), 1u);
    EXPECT_LE(entries.size(), 32u);
    EXPECT_EQ(entries[0], first);
}

TEST(Exception, InnerExceptionsNestTheirForms) {
    common::Error inner = exception::New("ErrInner", common::Error("EOF"));
    common::Error outer = exception::New("ErrOuter", inner);
    std::string v = outer.Format(common::Verb::V);
    // Outer code, its one entry, then the inner exception's V form and a line break.
    std::regex shape("ErrOuter\n" + entryPattern + "ErrInner\n" + entryPattern + "EOF\n\n");
    // The whole text must match. Of the two line breaks at the end, one closes the inner
    // exception's form and the other is added by the outer one.
    EXPECT_TRUE(std::regex_match(v, shape)) << v;
    EXPECT_EQ(v.substr(v.find("ErrInner")), inner.Format(common::Verb::V) + "\n");

    std::string plus = outer.Format(common::Verb::PlusV);
    EXPECT_TRUE(plus.ends_with(inner.Format(common::Verb::PlusV) + "\n")) << plus;
}

TEST(Exception, PlainErrorsPrintTheirMessage) {
    common::Error plain("EOF");
    for (auto verb : {common::Verb::S, common::Verb::V, common::Verb::PlusV}) EXPECT_EQ(plain.Format(verb), "EOF");
}

TEST(Exception, DataIsPrintedAsAMap) {
    // The keys are given as b, a and wanted as a, b: the output is ordered by key, not by
    // insertion.
    common::Error e = exception::NewWithData("ErrWithData", {}, {{"b", "2"}, {"a", "1"}});
    ASSERT_NE(e.As<exception::Exception>()->GetData(), nullptr);
    for (auto verb : {common::Verb::V, common::Verb::PlusV}) {
        std::string text = e.Format(verb);
        EXPECT_TRUE(text.starts_with("ErrWithData\n\tdata-map[a:1 b:2]\n\t\t")) << text;
    }
    EXPECT_EQ(e.Format(common::Verb::S), "ErrWithData\n");
    common::Error empty = exception::NewWithData("ErrNoData", {}, {});
    EXPECT_EQ(empty.Format(common::Verb::V).find("data-"), std::string::npos);
}

TEST(Exception, StackHoldsAtMost32EntriesInnermostFirst) {
    common::Error e = exceptiontest::nested(60);
    std::string plus = e.Format(common::Verb::PlusV);
    // There is no inner error here, so nothing follows the entries and only the code at the front
    // is cut off.
    auto entries = entryLines(plus.substr(std::string("ErrDeep\n").size()));
    ASSERT_GE(entries.size(), 1u);
    EXPECT_LE(entries.size(), 32u);
    EXPECT_TRUE(entries[0].starts_with("\t\texceptiontest::nested\n\t")) << entries[0];
    EXPECT_EQ(e.Format(common::Verb::V), "ErrDeep\n" + entries[0]);
#ifndef _WIN32
    // Natively the outer calls are named from the symbol table: the recursion fills the rest.
    EXPECT_EQ(entries.size(), 32u);
    for (const auto& entry : entries) EXPECT_TRUE(entry.starts_with("\t\texceptiontest::nested\n\t")) << entry;
#endif
}

// The return type, the parameters and trailing qualifiers go; template arguments stay. A blank
// inside angle brackets does not end the return type, so std::vector<int, std::allocator<int> > is
// dropped as one piece and ns::g<int> is left. Parentheses also stay where the name goes on behind
// them, as in ns::f()::<lambda()>.
TEST(Exception, QualifiedFunctionNames) {
    struct Case {
        std::string signature, name;
    } cases[] = {
        {"void ns::f(int)", "ns::f"},
        {"int main()", "main"},
        {"main", "main"},
        {"std::vector<int, std::allocator<int> > ns::g<int>(int)", "ns::g<int>"},
        {"void f(T) [with T = int]", "f"},
        {"unsigned int ns::A::size() const &", "ns::A::size"},
        {"ns::A::operator bool() const", "ns::A::operator bool"},
        {"bool ns::A::operator<(const ns::A&) const", "ns::A::operator<"},
        {"ns::F::operator()(int) const", "ns::F::operator()"},
        {"(anonymous namespace)::h(char const*)", "(anonymous namespace)::h"},
        {"void {anonymous}::T::TestBody()", "{anonymous}::T::TestBody"},
        {"ns::f()::<lambda()>", "ns::f()::<lambda()>"},
        {"ns::f()::{lambda(int)#1}::operator()(int) const", "ns::f()::{lambda(int)#1}::operator()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signature);
        EXPECT_EQ(exception::QualifiedFunctionName(c.signature), c.name);
    }
}

}  // namespace
