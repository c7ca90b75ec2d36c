// Readers of the log held up on purpose: one that reads the answer to its end and only then the log, as a
// simple agent does, one paused now and then for less than the stall time, readers paced to a rate and one
// that never reads. Standard output ends before the process does, every record written is whole, records
// wait while standard error moves, and records dropped are counted in one last WARN record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/agentrun.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace {

using namespace e2e;

const char* serviceOf(const Program& p) { return &p == &filescout ? "FILESYSTEM-PLUGIN" : "REGISTRY-PLUGIN"; }

// The log split into record lines; a failure for each line that is not one whole record of service.
std::vector<std::string> wholeRecords(const std::string& err, const std::string& service) {
    std::vector<std::string> lines;
    EXPECT_TRUE(err.empty() || err.back() == '\n') << "the last record has no line end: ..."
                                                   << err.substr(err.size() - std::min<size_t>(err.size(), 300));
    static const std::regex header(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
    size_t failures = 0;
    for (size_t at = 0; at < err.size();) {
        size_t end = std::min(err.find('\n', at), err.size());
        std::string line = err.substr(at, end - at);
        at = end + 1;
        // A record cut short has the next record glued to it: two headers on one line.
        bool whole = std::regex_search(line, header) && count(line, " " + service + " ") == 1;
        if (!whole && ++failures <= 3) ADD_FAILURE() << "not one whole record: " << line.substr(0, 300);
        lines.push_back(std::move(line));
    }
    return lines;
}

struct Request {
    const Program& program;
    std::string body;
    size_t entries;
};

// n paths that do not exist (one DEBUG record each) or n keys that do not exist, their names padded.
Request largeRequest(const Program& p, size_t n, const std::string& padding = "") {
    nlohmann::json list = nlohmann::json::array();
    for (size_t i = 0; i < n; ++i) {
        if (&p == &filescout) list.push_back("missing-path-" + padding + std::to_string(i));
        else list.push_back({{"root", "HKEY_CURRENT_USER"}, {"key", "Software/ScoutLogReader/none-" + padding + std::to_string(i)}});
    }
    return {p, list.dump(), n};
}

// How the test's reader treats standard error.
struct Reader {
    bool afterOutput = false;       // only once standard output has ended
    size_t bytesPerSecond = 0;      // no faster than this (0: as fast as it can)
    int pauseMs = 0;                // held up this long after every pauseAfter bytes
    size_t pauseAfter = 0;
    bool never = false;             // never read at all
    bool closed = false;            // closed before the program starts: every record fails at once
    size_t pipeBytes = 0;           // standard error's pipe (0: the system's own)
};

RunResult runDebug(const Request& q, Reader reader) {
    TempDir dir;
    RunOptions o;
    o.input = post(q.program, q.body);
    o.readErrorAfterOutput = reader.afterOutput;
    o.errorBytesPerSecond = reader.bytesPerSecond;
    o.errorPauseMs = reader.pauseMs;
    o.errorPauseAfterBytes = reader.pauseAfter;
    o.stallError = reader.never;
    o.closeErrorEarly = reader.closed;
    o.errorPipeBytes = reader.pipeBytes;
    o.timeoutMs = 120000;
    RunResult r = run(q.program, dir, R"({"requestTimeout":"30s","logLevel":"DEBUG"})", o);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    Answer a = answerOf(r);
    EXPECT_EQ(a.statusLine, "HTTP/1.1 200 OK") << r.out.substr(0, 2000);
    EXPECT_TRUE(a.doc.is_array() && a.doc.size() == q.entries) << a.body.substr(0, 2000);
    return r;
}

const std::regex droppedRecord(R"(WARN   (\d+) log records were dropped: standard error was (not being read|read too slowly)$)");

// A pipe of 1 MiB, so that on a busy machine the reader's and the program's turns on the processors, which
// come less often, still move the log at the reader's pace.
constexpr size_t bigPipe = size_t{1} << 20;

// Held up for less than the stall time (about 200 ms) after every MiB: waits, loses nothing.
constexpr Reader pausedBriefly{.pauseMs = 80, .pauseAfter = size_t{1} << 20, .pipeBytes = bigPipe};

// The records kept by a reader that lost some: whole, the first ones of all (past the time stamp, which may
// differ between runs), and with the count of the last WARN record making up the rest exactly. Returns what
// the WARN record says of standard error.
std::string checkKeptAndCounted(const std::vector<std::string>& kept, const std::vector<std::string>& all) {
    if (kept.empty()) {
        ADD_FAILURE() << "no record kept";
        return "";
    }
    std::smatch m;
    if (!std::regex_search(kept.back(), m, droppedRecord)) {
        ADD_FAILURE() << "the last record does not count the dropped ones: " << kept.back().substr(0, 300);
        return "";
    }
    size_t dropped = std::stoul(m[1]);
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(kept.size() - 1 + dropped, all.size());
    for (size_t i = 0; i + 1 < kept.size() && i < all.size(); ++i) {
        if (kept[i].substr(20) != all[i].substr(20)) {
            ADD_FAILURE() << "record " << i << " differs:\n" << kept[i].substr(0, 300) << "\n" << all[i].substr(0, 300);
            break;
        }
    }
    return m[2];
}

}  // namespace

// Every record of a large request reaches the reader that reads the log after the answer: the body's INFO
// record, longer than a pipe holds, and every DEBUG record after it, each on a line of its own.
TEST(LogReader, ReadingTheLogAfterTheAnswerLosesNoRecord) {
    for (const Program* p : {&filescout, &regscout}) {
        SCOPED_TRACE(p->name);
        Request q = largeRequest(*p, 5000);
        ASSERT_GT(q.body.size(), 64u * 1024) << "the body's record must overfill a pipe";
        RunResult r = runDebug(q, {.afterOutput = true});
        EXPECT_GE(r.outputEndSeconds, 0) << "standard output never reached its end";
        std::vector<std::string> records = wholeRecords(r.err, serviceOf(*p));
        EXPECT_EQ(count(r.err, "INFO   received request body: " + q.body + "\n"), 1u);
        if (p == &filescout) {
            EXPECT_EQ(count(r.err, " DEBUG  target file or directory: "), q.entries);
        }
        ASSERT_FALSE(records.empty());
        EXPECT_NE(records.back().find(" DEBUG  send response for /command: "), std::string::npos)
            << records.back().substr(0, 300);
        EXPECT_EQ(count(r.err, " log records were dropped"), 0u);
    }
}

// More log than the buffer holds. A reader held up now and then for less than the stall time gets every
// record. One that reads nothing until the answer has ended keeps the first records, whole and in order,
// and one last WARN record counts the rest and says standard error was not being read.
TEST(LogReader, RecordsBeyondTheBufferAreCountedInOneLastWarning) {
    for (const Program* p : {&filescout, &regscout}) {
        SCOPED_TRACE(p->name);
        // Some megabytes of log: for filescout mostly its DEBUG records, for regscout the body and the answer.
        Request q = p == &filescout ? largeRequest(*p, 20000, std::string(100, 'p')) : largeRequest(*p, 8000, std::string(200, 'p'));
        RunResult all = runDebug(q, pausedBriefly);
        RunResult late = runDebug(q, {.afterOutput = true});
        std::vector<std::string> expected = wholeRecords(all.err, serviceOf(*p));
        std::vector<std::string> kept = wholeRecords(late.err, serviceOf(*p));
        ASSERT_GE(expected.size(), 2u);
        EXPECT_GT(all.err.size(), (size_t{4} << 20) + 65536) << "more than the buffer and a pipe hold";
        EXPECT_EQ(count(all.err, " log records were dropped"), 0u);
        ASSERT_FALSE(expected.empty());
        EXPECT_NE(expected.back().find(" DEBUG  send response for /command: "), std::string::npos);
        EXPECT_EQ(checkKeptAndCounted(kept, expected), "not being read");
        EXPECT_EQ(count(late.err, " log records were dropped"), 1u);
    }
}

// Readers that read the log while the answer comes, at a fixed rate, and one that never reads, with some
// 13 MB of log. At 8 MiB/s every record arrives. At 1 MiB/s the answer is held up no more than the cap
// on waiting (about 2 s) beyond its work, and the first records arrive whole with a WARN that counts the
// rest. A reader that never reads holds the answer up for one stall, and the process for the time the log
// is given to drain.
TEST(LogReader, ReadersAtAFixedRateAndOneThatNeverReads) {
    Request q = largeRequest(filescout, 20000, std::string(100, 'p'));
    RunResult fast = runDebug(q, {.bytesPerSecond = size_t{8} << 20, .pipeBytes = bigPipe});
    std::vector<std::string> all = wholeRecords(fast.err, serviceOf(filescout));
    EXPECT_GT(fast.err.size(), size_t{12} << 20);
    EXPECT_EQ(count(fast.err, " DEBUG  target file or directory: "), q.entries);
    EXPECT_EQ(count(fast.err, " log records were dropped"), 0u);
    ASSERT_FALSE(all.empty());
    EXPECT_NE(all.back().find(" DEBUG  send response for /command: "), std::string::npos);

    RunResult never = runDebug(q, {.never = true});
    RunResult slow = runDebug(q, {.bytesPerSecond = size_t{1} << 20, .pipeBytes = bigPipe});
    std::vector<std::string> kept = wholeRecords(slow.err, serviceOf(filescout));
    // Records must be dropped when the work makes the log faster than the reader, the buffer and the cap on
    // waiting take it: when it takes less than (13 MB - 4 MiB) / 1 MiB/s - 2 s, with room to spare. Under
    // Wine the work is slower than that, and every record arrives.
    if (never.outputEndSeconds < 5.0 || count(slow.err, " log records were dropped") > 0) {
        EXPECT_EQ(checkKeptAndCounted(kept, all), "read too slowly") << "work " << never.outputEndSeconds << " s";
    } else {
        EXPECT_EQ(kept.size(), all.size());
    }
    // On an idle machine: the answer's end within 3.5 s at 1 MiB/s and within 1 s when never read, the
    // process gone within 5 s. A busy machine stretches the work itself, so the answer's end is judged
    // against a run whose records all fail at once (the work, and no waiting for the log), with room for
    // the load to change between runs; the time from the answer's end to the process's is the drain (3 s)
    // and a stall, whatever the load, with room for a slow exit (a sanitizer's).
    RunResult base = runDebug(q, {.closed = true});
    double work = base.outputEndSeconds;
    // Room for the work to take twice as long in one run as in another (seen under a sanitizer beside other
    // builds); a reader held to its rate for the whole log would still take far longer (13 s at 1 MiB/s).
    EXPECT_LT(slow.outputEndSeconds, 2 * work + 3.0) << "held up by more than the cap on waiting";
    EXPECT_LT(never.outputEndSeconds, 2 * work + 1.0) << "held up by more than a stall";
    EXPECT_LT(never.seconds - never.outputEndSeconds, 5.0) << "the drain (3 s and a stall) did not end at its time";
    std::printf("log %zu bytes, %zu records; answer's end: 8 MiB/s %.2f s, 1 MiB/s %.2f s (%zu records kept), never "
                "read %.2f s, standard error closed %.2f s; gone after %.2f s when never read\n",
                fast.err.size(), all.size(), fast.outputEndSeconds, slow.outputEndSeconds, kept.size(),
                never.outputEndSeconds, work, never.seconds);
}
