// The response writer of the stream transport: exact answer bytes, content detection, failures, locking.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "base/io.h"
#include "common/exception/exception.h"
#include "common/protocol/http/server.h"

namespace {

// Records every Write; can fail, and can notice two writes that overlap in time.
class recordingWriter final : public common::Writer {
public:
    // Works as a probe: it counts the calls inside it at the same moment, and more than one means
    // that the server let two writes run together.
    common::Status Write(std::string_view data) override {
        // fetch_add returns the count from before, so anything but 0 means another thread is still
        // between this line and the matching fetch_sub.
        if (inFlight_.fetch_add(1) != 0) overlapped = true;
        // Widens the window. Without the pause two unguarded writes could miss each other by
        // chance and the test would pass.
        if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The count drops before mu_ is taken, so waiting for the recorder's own lock is not
        // mistaken for an overlap.
        inFlight_.fetch_sub(1);
        // Counted before the failure check, so a failed write is counted too, while its data never
        // reaches text.
        ++writes;
        if (!failure.empty()) return common::Fail(failure);
        // Keeps text intact even if the server lets writes overlap, so that the test reports the
        // overlap instead of running into a data race.
        std::lock_guard lock(mu_);
        text.append(data);
        return {};
    }
    // Read by the tests without the lock, which is fine only once the writing threads have been
    // joined.
    std::string text;
    std::string failure;
    // Like failure, a plain field: set it before any other thread uses the writer.
    bool slow = false;
    std::atomic<bool> overlapped = false;
    std::atomic<int> writes = 0;

private:
    std::atomic<int> inFlight_ = 0;
    std::mutex mu_;
};

class failingReader final : public common::Reader {
public:
    // Gives one byte and then fails, so the error comes when part of the body has already been
    // read. The buffer must have room for at least that byte.
    common::Result<size_t> Read(std::span<char> buf) override {
        if (sent_) return common::Fail("body read failed");
        sent_ = true;
        buf[0] = 'x';
        return size_t{1};
    }

private:
    bool sent_ = false;
};

// Keeps the bytes next to the status, so a test can also check that a refused answer left nothing
// behind.
struct sent {
    common::Status status;
    std::string bytes;
};

// Each call gets a new server and a new recorder, so no bytes carry over from one case to the
// next. The reader is empty because only the sending side is used.
sent send(protocol::Response& response) {
    auto out = std::make_shared<recordingWriter>();
    auto server = protocol::http::NewServerHTTP(std::make_shared<common::StringReader>(""), out);
    auto status = server->SendResponse(response);
    return {status, out->text};
}

std::shared_ptr<common::Reader> body(std::string text) { return std::make_shared<common::StringReader>(std::move(text)); }

TEST(SendResponse, WritesTheSuccessAnswer) {
    // Status is not set in this test, so the 200 in the expected answer is the default of a new
    // response.
    protocol::Response r;
    r.Headers.SetKeyValue("Content-Type", "text/json");
    r.Headers.SetKeyValue("Halvex-Plugin-Broker-Path", "/filesystem");
    r.Headers.SetKeyValue("Halvex-Plugin-Persist-Data", "true");
    r.TransactionID = "7";
    r.Body = body("[{\"path\":\"C:\\\\x\",\"exists\":false}]");
    auto s = send(r);
    ASSERT_TRUE(s.status);
    // The transaction ID comes out as X-Request-Id, sorted in among the other headers, while
    // Connection stands first. No Content-Length is written.
    EXPECT_EQ(s.bytes,
              "HTTP/1.1 200 OK\r\n"
              "Connection: close\r\n"
              "Content-Type: text/json\r\n"
              "Halvex-Plugin-Broker-Path: /filesystem\r\n"
              "Halvex-Plugin-Persist-Data: true\r\n"
              "X-Request-Id: 7\r\n"
              "\r\n"
              "[{\"path\":\"C:\\\\x\",\"exists\":false}]");
}

// The %s is a mark that errorHeadFor replaces, not a printf format. The X-Request-Id line is
// written even without an ID and keeps the blank after its colon.
const std::string errorHead =
    "HTTP/1.1 500 Internal Server Error\r\n"
    "Connection: close\r\n"
    "Content-Type: text/plain\r\n"
    "Halvex-Plugin-Broker-Path: /errors\r\n"
    "Halvex-Plugin-Error-Code: %s\r\n"
    "X-Request-Id: \r\n"
    "\r\n";

std::string errorHeadFor(const std::string& code) {
    std::string h = errorHead;
    // Replaces the two characters of the mark in a copy, so the shared text stays usable for the
    // next test.
    return h.replace(h.find("%s"), 2, code);
}

TEST(SendResponse, WritesTheTimeoutAnswer) {
    protocol::Response r;
    // Sets more than the status: the expected answer also has the text/plain type, the error code
    // header and the error text as body, none of which the test adds itself.
    r.SetError(500, common::Error("ErrRequestNotReceive"));
    r.Headers.SetKeyValue("Halvex-Plugin-Broker-Path", "/errors");
    auto s = send(r);
    ASSERT_TRUE(s.status);
    EXPECT_EQ(s.bytes, errorHeadFor("ErrRequestNotReceive") + "ErrRequestNotReceive");
}

TEST(SendResponse, WritesTheEmptyInputAnswerWithTheStack) {
    common::Error readError("EOF");
    // Must stay directly above the call to exception::New, since the first stack entry is expected
    // to name that line. A line put in between breaks the test.
    const int line = __LINE__ + 1;
    common::Error e = exception::New("ErrFileSystemLogMsgListener", readError);
    protocol::Response r;
    r.SetError(500, e);
    r.Headers.SetKeyValue("Halvex-Plugin-Broker-Path", "/errors");
    auto s = send(r);
    ASSERT_TRUE(s.status);

    const std::string head = errorHeadFor("ErrFileSystemLogMsgListener");
    ASSERT_TRUE(s.bytes.starts_with(head)) << s.bytes;
    std::string text = s.bytes.substr(head.size());
    // The expected function name contains the suite and test name as gtest joins them into a
    // class, so renaming the test means changing this text too.
    const std::string first = "ErrFileSystemLogMsgListener\n"
                              "\t\t{anonymous}::SendResponse_WritesTheEmptyInputAnswerWithTheStack_Test::TestBody\n\t" +
                              std::string(__FILE__) + ":" + std::to_string(line) + "\n";
    EXPECT_TRUE(text.starts_with(first)) << text;
    EXPECT_TRUE(text.ends_with("\nEOF\n")) << text;
    // Between code and inner error: stack entry lines only, at most 32 of them.
    std::string entries = text.substr(std::string("ErrFileSystemLogMsgListener\n").size());
    // Cuts off the 4 characters of "EOF" and its line break, the inner error. What remains ends
    // with the line break of the last stack entry.
    entries.resize(entries.size() - 4);
    // regex_match has to cover the whole text, so a stray line between two entries fails. An entry
    // is a function line with two tabs followed by a place line with one tab that ends in a colon
    // and a number.
    EXPECT_TRUE(std::regex_match(entries, std::regex("(\t\t[^\n]+\n\t[^\n]*:[0-9]+\n){1,32}"))) << entries;
}

TEST(SendResponse, WritesHeaderLinesByTheRules) {
    // Headers are a list of pairs so that the table can give them unsorted. In the first row CR
    // and LF each become a blank, which is why two blanks stand between x and y. In byte order
    // capitals come before small letters, so Z precedes b.
    struct Case {
        const char* name;
        int status;
        std::vector<std::pair<std::string, std::vector<std::string>>> headers;
        std::string txid;
        std::string want;  // the lines between "Connection: close" and the empty line
    } cases[] = {
        {"line breaks become blanks, ends trimmed", 500, {{"A", {" \tx\r\ny\n\t "}}}, "1", "A: x  y\r\nX-Request-Id: 1\r\n"},
        {"one line per value, empty list none", 500, {{"M", {"1", "2", ""}}, {"E", {}}}, "",
         "M: 1\r\nM: 2\r\nM: \r\nX-Request-Id: \r\n"},
        {"sorted in byte order", 500, {{"b", {"3"}}, {"Z", {"2"}}, {"A-b", {"1"}}}, "",
         "A-b: 1\r\nX-Request-Id: \r\nZ: 2\r\nb: 3\r\n"},
        {"framing headers are never written", 500,
         {{"Content-Length", {"9"}}, {"Transfer-Encoding", {"chunked"}}, {"Trailer", {"T"}}}, "", "X-Request-Id: \r\n"},
        {"transaction id replaces a header of that name", 500, {{"X-Request-Id", {"from", "headers"}}}, "",
         "X-Request-Id: \r\n"},
        {"names that would break the header block are dropped", 500,
         {{"Bad\r\nInjected", {"1"}}, {"", {"2"}}, {"With Space", {"3"}}, {"Colon:", {"4"}}, {"Ok", {"5"}}}, "",
         "Ok: 5\r\nX-Request-Id: \r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        protocol::Response r;
        r.Status = c.status;
        for (const auto& [k, v] : c.headers) r.Headers.SetKeyValues(k, v);
        r.TransactionID = c.txid;
        auto s = send(r);
        ASSERT_TRUE(s.status);
        EXPECT_EQ(s.bytes, "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n" + c.want + "\r\n");
    }
}

TEST(SendResponse, StatusLines) {
    // 599 has no reason phrase, yet the blank after the number stays in the line.
    struct Case {
        int status;
        std::string line;
    } cases[] = {
        {200, "HTTP/1.1 200 OK\r\n"},
        {404, "HTTP/1.1 404 Not Found\r\n"},
        {500, "HTTP/1.1 500 Internal Server Error\r\n"},
        {599, "HTTP/1.1 599 \r\n"},
        {100, "HTTP/1.1 100 Continue\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        protocol::Response r;
        r.Status = c.status;
        auto s = send(r);
        ASSERT_TRUE(s.status);
        EXPECT_EQ(s.bytes, c.line + "Connection: close\r\nX-Request-Id: \r\n\r\n");
    }
    // 99 and 1000 lie just outside the three-digit range. A status like these must fail before the
    // first byte goes out.
    for (int bad : {0, 99, 1000, -200}) {
        SCOPED_TRACE(bad);
        protocol::Response r;
        r.Status = bad;
        auto s = send(r);
        ASSERT_FALSE(s.status);
        EXPECT_EQ(s.bytes, "");
    }
}

TEST(SendResponse, DetectsTheTypeOfAnUntypedSuccessBody) {
    // The row with the NUL passes its length, since the string would otherwise end there. In the
    // row with 512 letters the binary byte sits at index 512, the first one that detection no
    // longer looks at.
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string contentType;  // empty: no Content-Type line
    } cases[] = {
        {"plain text", 200, "hello", {}, "text/plain; charset=utf-8"},
        {"JSON is text", 200, "[{\"a\":1}]", {}, "text/plain; charset=utf-8"},
        {"HTML after blanks", 200, " \n<!doctype html><p>x", {}, "text/html; charset=utf-8"},
        {"HTML tag in any case", 200, "<Html>", {}, "text/html; charset=utf-8"},
        {"XML", 200, "<?xml version=\"1.0\"?><a/>", {}, "text/xml; charset=utf-8"},
        {"PNG", 200, "\x89PNG\r\n\x1A\n....", {}, "image/png"},
        {"PDF", 200, "%PDF-1.7", {}, "application/pdf"},
        {"zip", 200, "PK\x03\x04rest", {}, "application/zip"},
        {"binary bytes", 200, std::string("ab\x00\x01", 4), {}, "application/octet-stream"},
        {"binary byte after 512 text bytes is not looked at", 200, std::string(512, 'a') + '\x01', {},
         "text/plain; charset=utf-8"},
        {"an error answer gets none", 500, "hello", {}, ""},
        {"an empty body gets none", 200, "", {}, ""},
        {"a given type stays", 200, "hello", {{"Content-Type", "text/json"}}, "text/json"},
        {"a transfer coding prevents it", 200, "hello", {{"Transfer-Encoding", "chunked"}}, ""},
        {"an empty transfer coding does not", 200, "hello", {{"Transfer-Encoding", ""}}, "text/plain; charset=utf-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        protocol::Response r;
        r.Status = c.status;
        r.Body = body(c.body);
        for (const auto& [k, v] : c.headers) r.Headers.SetKeyValue(k, v);
        auto s = send(r);
        ASSERT_TRUE(s.status);
        std::string typeLine = c.contentType.empty() ? "" : "Content-Type: " + c.contentType + "\r\n";
        // The head runs up to and including the empty line; the 4 is the length of the two line
        // breaks searched for.
        std::string head = s.bytes.substr(0, s.bytes.find("\r\n\r\n") + 4);
        EXPECT_EQ(head.substr(head.find("\r\n") + 2), "Connection: close\r\n" + typeLine + "X-Request-Id: \r\n\r\n");
        // Looking at the body for its type must not use it up: the bytes examined still have to be
        // sent.
        EXPECT_EQ(s.bytes.substr(head.size()), c.body);
    }
}

TEST(SendResponse, ABodyReadErrorWritesNothing) {
    auto out = std::make_shared<recordingWriter>();
    auto server = protocol::http::NewServerHTTP(std::make_shared<common::StringReader>(""), out);
    protocol::Response r;
    r.Body = std::make_shared<failingReader>();
    auto status = server->SendResponse(r);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(), "body read failed");
    // The body gives one byte before it fails, so a server that sent the head first would show a
    // write here.
    EXPECT_EQ(out->writes, 0);
}

TEST(SendResponse, ReturnsTheWriteError) {
    auto out = std::make_shared<recordingWriter>();
    out->failure = "The pipe is being closed.";
    auto server = protocol::http::NewServerHTTP(std::make_shared<common::StringReader>(""), out);
    protocol::Response r;
    auto status = server->SendResponse(r);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().Message(), "The pipe is being closed.");
}

TEST(SendResponse, TwoTasksNeverInterleave) {
    auto out = std::make_shared<recordingWriter>();
    out->slow = true;
    auto server = protocol::http::NewServerHTTP(std::make_shared<common::StringReader>(""), out);
    // Captures by reference, which is sound because both threads are joined before the locals go
    // away.
    auto answer = [&](int status) {
        for (int i = 0; i < 5; ++i) {
            protocol::Response r;
            r.SetError(status, common::Error("E" + std::to_string(status)));
            EXPECT_TRUE(server->SendResponse(r));
        }
    };
    std::thread a(answer, 404), b(answer, 500);
    a.join();
    b.join();
    // Shows only writes that overlap in time. An answer slipped in between two separate writes of
    // another one is caught by the split below.
    EXPECT_FALSE(out->overlapped);
    // Ten whole answers one after the other: each one's head is followed by its own body.
    std::vector<std::string> answers;
    for (size_t at = 0; at < out->text.size();) {
        // Searching from at + 1 skips the start of the current answer and finds that of the next
        // one.
        size_t next = out->text.find("HTTP/1.1 ", at + 1);
        if (next == std::string::npos) next = out->text.size();
        answers.push_back(out->text.substr(at, next - at));
        at = next;
    }
    ASSERT_EQ(answers.size(), 10u) << out->text;
    for (const std::string& a : answers) {
        SCOPED_TRACE(a);
        // The status in the head must match the error text at the end, so a head followed by the
        // other thread's body fails.
        EXPECT_TRUE(a.starts_with("HTTP/1.1 404 ") ? a.ends_with("\r\n\r\nE404") : a.ends_with("\r\n\r\nE500"));
    }
}

TEST(SendResponse, SetReqRespStreamReplacesBothStreams) {
    auto first = std::make_shared<recordingWriter>();
    auto second = std::make_shared<recordingWriter>();
    auto server = protocol::http::NewServerHTTP(std::make_shared<common::StringReader>(""), first);
    // Only the new reader holds a request, so the receive below proves the input was replaced as
    // well as the output.
    server->SetReqRespStream(std::make_shared<common::StringReader>("GET /n HTTP/1.1\r\n\r\n"), second);
    protocol::Response r;
    ASSERT_TRUE(server->SendResponse(r));
    EXPECT_EQ(first->text, "");
    EXPECT_NE(second->text, "");
    auto req = server->ReceiveRequest();
    ASSERT_TRUE(req);
    EXPECT_EQ((*req)->Path, "/n");
}

}  // namespace
