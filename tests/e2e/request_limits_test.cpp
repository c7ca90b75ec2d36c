// The request as a whole under the time limit, and answers to small but lopsided task inputs: what a
// request costs follows what it holds, never how its items happen to be ordered.
#include <gtest/gtest.h>

#include "e2e/agentrun.h"

namespace {

using namespace e2e;

// A body that stops short of its end with standard input left open, counted or chunked: the time limit
// covers the whole request, so the answer is the time-out's, soon after the limit, and the process ends.
TEST(RequestLimits, StalledBodyGetsTheTimeoutAnswer) {
    for (const Program& p : {filescout, regscout}) {
        const std::string head = "POST " + p.route + " HTTP/1.1\r\nX-Request-Id: 9\r\n";
        struct Case {
            const char* name;
            std::string request;
        };
        const Case cases[] = {
            {"counted", head + "Content-Length: 100\r\n\r\n[\"a\",\"b\",\"c"},
            {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n4\r\n[\"a\"\r\n"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(p.name + ", " + c.name);
            TempDir dir;
            RunOptions o;
            o.input = c.request;
            o.closeInput = false;
            o.timeoutMs = 15000;
            RunResult r = run(p, dir, R"({"requestTimeout":"2s","logLevel":"ERROR"})", o);
            EXPECT_FALSE(r.timedOut) << "no answer while the body stalled";
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_EQ(r.out, timeoutAnswer);
            EXPECT_GE(r.seconds, 1.9);
            EXPECT_LT(r.seconds, 8.0);
        }
    }
}

// A JSON list of one long item and then `count` short ones, or the other way round.
std::string lopsided(const std::string& longItem, const std::string& shortItem, int count, bool longFirst) {
    std::string list = "[";
    if (longFirst) list += longItem;
    for (int i = 0; i < count; ++i) list += (i > 0 || longFirst ? "," : "") + shortItem;
    if (!longFirst) list += "," + longItem;
    return list + "]";
}

// One long path or registry entry among hundreds of thousands of empty ones: room for the answer is not
// taken as the first item's size times their number (60 GB for the first list here), so the order of the
// items makes no difference to the answer.
TEST(RequestLimits, LopsidedListsAreAnswered) {
    std::string names = "\"v0\"";
    for (int i = 1; i < 3000; ++i) names += ",\"v" + std::to_string(i) + "\"";
    const std::string entry = R"({"root":"HKEY_LOCAL_MACHINE","key":"SOFTWARE/ScoutNone","values":[)" + names + "]}";
    struct Case {
        const Program& program;
        std::string longItem, shortItem;
        int count;
    };
    const Case cases[] = {
        {filescout, "\"" + std::string(100000, 'p') + "\"", "\"\"", 600000},
        {regscout, entry, "null", 300000},
        // Enough for a 32-bit program to run out of address space: 2 MB times a thousand.
        {filescout, "\"" + std::string(2 << 20, 'p') + "\"", "\"\"", 1000},
    };
    for (const Case& c : cases) {
        for (bool longFirst : {true, false}) {
            SCOPED_TRACE(c.program.name + (longFirst ? ", long item first" : ", long item last") + ", " +
                         std::to_string(c.count));
            TempDir dir;
            RunOptions o;
            o.input = post(c.program, lopsided(c.longItem, c.shortItem, c.count, longFirst));
            o.timeoutMs = 120000;
            // Natively too, a reservation of gigabytes then fails instead of being granted untouched.
            if (testsupport::MemoryLimitSupported() && !SCOUT_SANITIZED) o.memoryLimitMb = 512;
            RunResult r = run(c.program, dir, R"({"requestTimeout":"60s","logLevel":"ERROR"})", o);
            EXPECT_EQ(r.exitCode, 0);
            if (!r.out.starts_with("HTTP/1.1 200 OK\r\n")) {
                ADD_FAILURE() << r.out.substr(0, 300) << r.err.substr(0, 500);
                continue;
            }
            EXPECT_EQ(count(r.out, "{\"path\":\""), static_cast<size_t>(c.count) + 1);
        }
    }
}

}  // namespace
