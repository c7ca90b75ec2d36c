// A reader that reads the answer to its end and only then the log, as a simple agent does: standard output
// ends before the process does, every record written is whole, records wait while standard error is not
// read, and records that did not fit are counted in one last WARN record.
#include <gtest/gtest.h>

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

RunResult runDebug(const Request& q, bool readErrorAfterOutput) {
    TempDir dir;
    RunOptions o;
    o.input = post(q.program, q.body);
    o.readErrorAfterOutput = readErrorAfterOutput;
    o.timeoutMs = 120000;
    RunResult r = run(q.program, dir, R"({"requestTimeout":"30s","logLevel":"DEBUG"})", o);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    Answer a = answerOf(r);
    EXPECT_EQ(a.statusLine, "HTTP/1.1 200 OK") << r.out.substr(0, 2000);
    EXPECT_TRUE(a.doc.is_array() && a.doc.size() == q.entries) << a.body.substr(0, 2000);
    return r;
}

const std::regex droppedRecord(R"(WARN   (\d+) log records were dropped: standard error was not read in time$)");

}  // namespace

// Every record of a large request reaches the reader that reads the log after the answer: the body's INFO
// record, longer than a pipe holds, and every DEBUG record after it, each on a line of its own.
TEST(LogReader, ReadingTheLogAfterTheAnswerLosesNoRecord) {
    for (const Program* p : {&filescout, &regscout}) {
        SCOPED_TRACE(p->name);
        Request q = largeRequest(*p, 5000);
        ASSERT_GT(q.body.size(), 64u * 1024) << "the body's record must overfill a pipe";
        RunResult r = runDebug(q, true);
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

// More log than the buffer holds while nobody reads it: the records kept are whole and in order, and one
// last WARN record counts the rest, so that the records kept and dropped add up to what a reader that
// reads the log as it comes receives.
TEST(LogReader, RecordsBeyondTheBufferAreCountedInOneLastWarning) {
    for (const Program* p : {&filescout, &regscout}) {
        SCOPED_TRACE(p->name);
        // Some megabytes of log: for filescout mostly its DEBUG records, for regscout the body and the answer.
        Request q = p == &filescout ? largeRequest(*p, 20000, std::string(100, 'p')) : largeRequest(*p, 8000, std::string(200, 'p'));
        RunResult all = runDebug(q, false);
        RunResult late = runDebug(q, true);
        std::vector<std::string> expected = wholeRecords(all.err, serviceOf(*p));
        std::vector<std::string> kept = wholeRecords(late.err, serviceOf(*p));
        ASSERT_GE(expected.size(), 2u);
        EXPECT_EQ(count(all.err, " log records were dropped"), 0u);
        ASSERT_FALSE(kept.empty());
        std::smatch m;
        ASSERT_TRUE(std::regex_search(kept.back(), m, droppedRecord)) << kept.back().substr(0, 300);
        size_t dropped = std::stoul(m[1]);
        EXPECT_GT(dropped, 0u);
        EXPECT_EQ(kept.size() - 1 + dropped, expected.size());
        EXPECT_EQ(count(late.err, " log records were dropped"), 1u);
        // The records kept are the first ones: the buffer takes none once it is full.
        for (size_t i = 0; i + 1 < kept.size() && i < expected.size(); ++i) {
            // Past the time stamp, which may differ between the two runs.
            if (kept[i].substr(20) != expected[i].substr(20)) {
                ADD_FAILURE() << "record " << i << " differs:\n" << kept[i].substr(0, 300) << "\n" << expected[i].substr(0, 300);
                break;
            }
        }
    }
}
