// Bounded work for any request: a long run of signs in a path, a body over the limit, a task input that
// needs far more memory than the process may have, and decoding errors in a huge task input all end in one
// answer soon, with short error texts.
#include <gtest/gtest.h>

#include "common/base64.h"
#include "e2e/agentrun.h"

namespace {

using namespace e2e;

// The head of the 500 answer with the given error code, up to its body.
std::string errorHead(const std::string& code) {
    return "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nContent-Type: text/plain\r\n"
           "Halvex-Plugin-Broker-Path: /errors\r\nHalvex-Plugin-Error-Code: " + code + "\r\nX-Request-Id: \r\n\r\n";
}

// A task input of `count` nulls: the shortest elements, each of which still gets an entry in the answer.
std::string nullList(int count) {
    std::string list = "[null";
    for (int i = 1; i < count; ++i) list += ",null";
    return list + "]";
}

// A path of 300,000 "%" and a name without its closing sign: a matcher that starts again at each sign
// needs minutes for it (80,000 took 3.4 s). Sent in the body and Base64-encoded in the header.
TEST(BoundedWork, LongRunOfSignsInAPath) {
    const std::string path = std::string(300000, '%') + "SCOUT_NONE$";
    const std::string list = json::array({path, "$" + std::string(300000, '$')}).dump();
    struct Case {
        const char* name;
        std::string request;
    };
    const Case cases[] = {
        {"body", post(filescout, list)},
        {"header", "POST /filesystem/command HTTP/1.1\r\nHalvex-Plugin-Task-Input: " + common::Base64Encode(list) +
                       "\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        RunOptions o;
        o.input = c.request;
        RunResult r = run(filescout, dir, R"({"requestTimeout":"20s","logLevel":"ERROR"})", o);
        EXPECT_EQ(r.exitCode, 0);
        Answer a = answerOf(r);
        ASSERT_EQ(a.statusLine, "HTTP/1.1 200 OK") << r.out.substr(0, 500) << r.err.substr(0, 500);
        ASSERT_TRUE(a.doc.is_array() && a.doc.size() == 2) << a.body.substr(0, 500);
        EXPECT_EQ(a.doc[0]["path"], path);
        EXPECT_EQ(a.doc[0]["exists"], false);
        // Most of the time is the start of the process, which under Wine alone takes a second or more.
        if (!SCOUT_SANITIZED) {
            EXPECT_LT(r.seconds, onWindows() ? 8.0 : 2.0);
        }
        RecordProperty(std::string(c.name) + "Seconds", std::to_string(r.seconds));
    }
}

// A body over 64 MiB is refused before it is read, whether its length is announced or its chunks add up to
// it: an answer of its own code, and the failed read in the log.
TEST(BoundedWork, BodyOverTheLimit) {
    const std::string over = std::to_string((64 << 20) + 1);
    for (const Program& p : {filescout, regscout}) {
        SCOPED_TRACE(p.name);
        struct Case {
            const char* name;
            std::string request;
        };
        const Case cases[] = {
            {"length", "POST " + p.route + " HTTP/1.1\r\nContent-Length: " + over + "\r\n\r\n[]"},
            {"chunks", "POST " + p.route + " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3fffffe\r\n" +
                           std::string(0x3fffffe, ' ') + "\r\n3\r\n[] \r\n0\r\n\r\n"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            TempDir dir;
            RunOptions o;
            o.input = c.request;
            o.timeoutMs = 120000;
            RunResult r = run(p, dir, R"({"requestTimeout":"60s","logLevel":"ERROR"})", o);
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_EQ(r.out, errorHead("ErrRequestBodyTooLarge") + "ErrRequestBodyTooLarge");
            EXPECT_NE(r.err.find(" ERROR  error reading task input ErrRequestBodyTooLarge\n"), std::string::npos) << r.err;
        }
    }
}

// A task input whose answer needs more memory than the process may have: the answer is the 500 one of
// the allocation failure, with its log line, and not a process that ends without a word.
TEST(BoundedWork, AnswerLargerThanTheMemoryAllowed) {
    if (!testsupport::MemoryLimitSupported()) GTEST_SKIP() << "no way here to limit a program's memory (the unit test's allocation hook covers this build)";
    if (SCOUT_SANITIZED) GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
    const std::string nulls = nullList(4000000);  // 20 MB; the answer would be 190 MB
    for (const Program& p : {filescout, regscout}) {
        SCOPED_TRACE(p.name);
        TempDir dir;
        RunOptions o;
        o.input = post(p, nulls);
        o.memoryLimitMb = 160;
        o.timeoutMs = 120000;
        RunResult r = run(p, dir, R"({"requestTimeout":"60s","logLevel":"ERROR"})", o);
        EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
        EXPECT_EQ(r.out, errorHead("ErrOutOfMemory") + "ErrOutOfMemory");
        EXPECT_NE(r.err.find(" ERROR  " + std::string(p.name == "filescout" ? "Error" : "error") +
                             " while handle request ErrOutOfMemory:\n"), std::string::npos) << r.err.substr(0, 2000);
    }
}

// Peak memory for a task input of 1,000,000 nulls (5 MB): the body, its answer (48 or 70 bytes a path)
// and little else; reading it whole into a document tree took 390 MB.
TEST(BoundedWork, MemoryFollowsTheBodyAndTheAnswer) {
    const std::string nulls = nullList(1000000);
    for (const Program& p : {filescout, regscout}) {
        SCOPED_TRACE(p.name);
        TempDir dir;
        RunOptions o;
        o.input = post(p, nulls);
        o.timeoutMs = 300000;
        RunResult r = run(p, dir, R"({"requestTimeout":"60s","logLevel":"ERROR"})", o);
        EXPECT_EQ(r.exitCode, 0);
        // Not parsed into a document: on POSIX a started program's peak counts the test's own memory at the
        // moment it was started, which must stay small.
        ASSERT_TRUE(r.out.starts_with("HTTP/1.1 200 OK\r\n")) << r.out.substr(0, 500) << r.err.substr(0, 500);
        const size_t answer = r.out.size() - r.out.find("\r\n\r\n") - 4;
        EXPECT_EQ(count(r.out, "{\"path\":\"\","), 1000000u);
        RecordProperty(std::string(p.name) + "PeakMB", std::to_string(r.peakMemoryBytes >> 20));
        RecordProperty(std::string(p.name) + "AnswerMB", std::to_string(answer >> 20));
        // Not measured here, or measured with the sanitizers' shadow memory and quarantine on top.
        if (r.peakMemoryBytes == 0 || SCOUT_SANITIZED) continue;
        EXPECT_LT(r.peakMemoryBytes, 2 * nulls.size() + 2 * answer + (40u << 20))
            << "peak " << (r.peakMemoryBytes >> 20) << " MB for a body of " << (nulls.size() >> 20) << " MB and an answer of "
            << (answer >> 20) << " MB";
    }
}

// Decoding errors in a task input of 200,000 bytes: a short text of our own with the offset, never the
// input around it; the same in both programs.
TEST(BoundedWork, DecodingErrorsAreShort) {
    const std::string longText(200000, 'p');
    struct Case {
        const Program& program;
        std::string input;
        std::string code;
    };
    const Case cases[] = {
        {filescout, "[\"" + longText + "\x01\"]", "invalid character 0x01 in string literal (offset 200002)"},
        {filescout, "[\"" + longText, "unexpected end of JSON input"},
        {filescout, "[\"" + longText + "\"] x", "invalid character 'x' looking for beginning of value (offset 200005)"},
        {filescout, "[\"" + longText + "\\q\"]", "invalid character 'q' in string escape code (offset 200003)"},
        {filescout, "{\"a\":\"" + longText + "\"}", "task input is not a JSON array of paths (found object)"},
        {regscout, "[{\"root\":\"" + longText + "\xff\"}]", "invalid UTF-8 byte 0xff in string literal (offset 200010)"},
        {regscout, "[{\"root\":\"" + longText + "\"},{\"values\":\"" + longText + "\"}]",
         "registry entry 1: \"values\" is not a list of value names (found string)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program.name + ": " + c.code);
        TempDir dir;
        RunOptions o;
        o.input = post(c.program, c.input);
        RunResult r = run(c.program, dir, R"({"requestTimeout":"20s","logLevel":"ERROR"})", o);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, errorHead(c.code) + c.code);
        EXPECT_NE(r.err.find("from plain task input: " + c.code + "\n"), std::string::npos) << r.err.substr(0, 1000);
        EXPECT_EQ(r.err.find(longText.substr(0, 300)), std::string::npos) << "no part of the input is logged at this level";
    }
}

// A time limit that is no duration is quoted in the log byte by byte: quote marks and backslashes escaped,
// control bytes and the bytes of a non-ASCII character as \xNN, so that the line stays one ASCII line.
TEST(BoundedWork, TimeLimitTextQuotedInTheLog) {
    for (const Program& p : {filescout, regscout}) {
        SCOPED_TRACE(p.name);
        TempDir dir;
        RunOptions o;
        o.input = post(p, "[]");
        RunResult r = run(p, dir, R"({"requestTimeout":"1\"s\\\n\u0001\t\u00e9\u007f","logLevel":"ERROR"})", o);
        EXPECT_EQ(r.exitCode, 0);
        const std::string lead = p.name == "filescout" ? "Error" : "error";
        const std::string unit = R"(\"s\\\x0a\x01\x09\xc3\xa9)" "\x7f";
        EXPECT_NE(r.err.find(" ERROR  " + lead + " while parsing timeout time: unknown unit \"" + unit +
                             "\" in duration \"1" + unit + "\":\n"),
                  std::string::npos) << r.err;
    }
}

}  // namespace
