// The request reader of the stream transport: valid messages, malformed ones and every truncation.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/io.h"
#include "common/protocol/http/bufreader.h"
#include "common/protocol/http/raw.h"
#include "common/protocol/http/server.h"

using namespace std::string_literals;

namespace {

// Hands out at most step bytes per read, then optionally fails instead of ending.
class stepReader final : public common::Reader {
public:
    // An empty failure makes the stream end normally with a read of 0 bytes. Any other text comes
    // back as an error once the data is used up.
    stepReader(std::string data, size_t step, std::string failure = "")
        : data_(std::move(data)), step_(step), failure_(std::move(failure)) {}
    common::Result<size_t> Read(std::span<char> buf) override {
        // Checked only after the last byte has been handed out, so the data always arrives before
        // the error. With empty data the very first read fails.
        if (pos_ == data_.size() && !failure_.empty()) return common::Fail(failure_);
        // The smallest of buffer room, step and remaining bytes. With 10 bytes of data, step 7 and
        // a large buffer the reads give 7, 3 and then 0, which means the end of the stream. The
        // subtraction cannot wrap because pos_ never passes the size.
        size_t n = std::min({buf.size(), step_, data_.size() - pos_});
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buf.begin());
        pos_ += n;
        return n;
    }

private:
    std::string data_;
    size_t pos_ = 0;
    size_t step_;
    std::string failure_;
};

// The default step leaves the buffer size as the only limit on a read. The server is a local and
// is gone when the caller reads the body, so the returned request has to keep alive whatever its
// body still reads from.
common::Result<std::unique_ptr<protocol::Request>> receive(const std::string& input, size_t step = SIZE_MAX) {
    auto server = protocol::http::NewServerHTTP(std::make_shared<stepReader>(input, step),
                                                std::make_shared<common::StringWriter>());
    return server->ReceiveRequest();
}

// A success gives a fixed text instead of touching the missing error, so a test that expected a
// failure shows a readable mismatch.
std::string errorOf(const common::Result<std::unique_ptr<protocol::Request>>& r) {
    return r ? std::string("(no error)") : r.error().Message();
}

// The headers field holds the complete expected map with names in their stored spelling, and body
// holds the decoded bytes, without chunk sizes or trailers.
struct validCase {
    const char* name;
    std::string input;
    std::string path;
    protocol::Headers::Map headers;
    std::string body;
};

// Each expected map is complete, so what is absent matters too: Host is sent in two rows and
// expected in neither, and the trailer X-T does not show up among the headers. Stored names have a
// capital at the start and after each hyphen and small letters elsewhere, so x_y-z becomes X_y-Z
// because an underscore starts no new word.
const validCase validCases[] = {
    {"task request with a body",
     "POST /filesystem/command HTTP/1.1\r\nHost: localhost\r\nx-request-id: 7\r\n"
     "HALVEX-PLUGIN-TASK-INPUT: WyJDOlxcIl0=\r\nContent-Length: 5\r\n\r\nhello",
     "/filesystem/command",
     {{"Content-Length", {"5"}}, {"Halvex-Plugin-Task-Input", {"WyJDOlxcIl0="}}, {"X-Request-Id", {"7"}}},
     "hello"},
    {"repeated headers keep their order, query stays in the path",
     "GET /a?x=1&y=2 HTTP/1.1\r\nAccept: a\r\naccept: b\r\nACCEPT:c\r\nhost: x\r\n\r\n", "/a?x=1&y=2",
     {{"Accept", {"a", "b", "c"}}}, ""},
    {"bare line feeds", "GET / HTTP/1.0\nA: 1\n\n", "/", {{"A", {"1"}}}, ""},
    {"chunked body with extension and trailer",
     "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nX-T: y\r\n\r\n", "/c",
     {{"Transfer-Encoding", {"chunked"}}}, "hello world"},
    {"chunked wins over a length",
     "POST /c HTTP/1.1\r\nContent-Length: 100\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "/c",
     {{"Content-Length", {"100"}}, {"Transfer-Encoding", {"Chunked"}}}, "abc"},
    {"HTTP/1.0 knows no transfer coding",
     "POST /c HTTP/1.0\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\nabc", "/c",
     {{"Content-Length", {"3"}}, {"Transfer-Encoding", {"chunked"}}}, "abc"},
    {"names that are not tokens stay as they came",
     "GET / HTTP/1.1\r\nFoo Bar: x\r\nweird{name}: y\r\nx_y-z: 1\r\nx-b3-traceid: 2\r\n\r\n", "/",
     {{"Foo Bar", {"x"}}, {"weird{name}", {"y"}}, {"X_y-Z", {"1"}}, {"X-B3-Traceid", {"2"}}}, ""},
    {"values trimmed, folded lines joined",
     "GET / HTTP/1.1\r\nX-Long: one \r\n  two\r\n\tthree\r\nX-Empty:\r\nX-Tab:\ta\tb\t\r\n\r\n", "/",
     {{"X-Empty", {""}}, {"X-Long", {"one two three"}}, {"X-Tab", {"a\tb"}}}, ""},
    {"absolute form target", "GET http://agent/filesystem/command?q HTTP/1.1\r\n\r\n",
     "http://agent/filesystem/command?q", {}, ""},
    {"the same length twice", "PUT / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length:  3\r\n\r\nabc", "/",
     {{"Content-Length", {"3", "3"}}}, "abc"},
    {"bytes after the body are not part of it", "PUT / HTTP/1.1\r\nContent-Length: 2\r\n\r\nabcdef", "/",
     {{"Content-Length", {"2"}}}, "ab"},
    {"a body longer than the read buffer",
     "PUT / HTTP/1.1\r\nContent-Length: 10000\r\n\r\n" + std::string(9999, 'b') + "e", "/",
     {{"Content-Length", {"10000"}}}, std::string(9999, 'b') + "e"},
};

TEST(ReceiveRequest, ParsesValidMessages) {
    for (const auto& c : validCases) {
        // Step 1 puts a read boundary between every two bytes, so CR LF pairs, folded lines and
        // chunk sizes all get split. Step 7 cuts at uneven places, and SIZE_MAX fills the reader's
        // buffer as far as the data goes.
        for (size_t step : {size_t{1}, size_t{7}, SIZE_MAX}) {
            SCOPED_TRACE(std::string(c.name) + ", read step " + std::to_string(step));
            auto r = receive(c.input, step);
            // ASSERT leaves the whole test, not just this round, which is needed because the next
            // line dereferences the result.
            ASSERT_TRUE(r) << errorOf(r);
            // The first star opens the result and the second the unique_ptr inside it. The
            // reference is good until r goes away at the end of the round.
            const auto& req = **r;
            EXPECT_EQ(req.Path, c.path);
            // Compares the whole map, so an extra header fails the row as much as a missing one.
            EXPECT_EQ(req.Headers.Entries(), c.headers);
            // A request without a body still carries a reader, never null; reading it gives the
            // empty string, as the GET rows expect.
            ASSERT_TRUE(req.Body);
            auto body = common::ReadAll(*req.Body);
            ASSERT_TRUE(body) << body.error().Message();
            EXPECT_EQ(*body, c.body);
            // The reader fills in only path, headers and body. Params stays empty even for the row
            // whose path carries a query.
            EXPECT_TRUE(req.Params.empty());
            EXPECT_EQ(req.Route, nullptr);
            EXPECT_FALSE(req.PathParams.has_value());
            // Stays empty although the first row sends x-request-id: 7; the value is found only
            // among the headers.
            EXPECT_EQ(req.TransactionID, "");
        }
    }
}

TEST(ReceiveRequest, RejectsMalformedHeads) {
    // Exactly the size limit. Any text in front of it in the same head goes over, and two of them
    // in a row without a line end check that the reader gives up by itself instead of waiting for
    // the end of the line.
    const std::string big(protocol::http::maxHeadBytes, 'a');
    std::string manyLines = "GET / HTTP/1.1\r\n";
    // The <= makes one line more than allowed. At 6 bytes a line, 10001 lines are about 60 KB, far
    // below the byte limit, so it is the line count that stops the reader.
    for (size_t i = 0; i <= protocol::http::maxHeaderLines; ++i) manyLines += "A: b\r\n";
    manyLines += "\r\n";
    // Two inputs need care with their literals. The row with a NUL has the s suffix, since a plain
    // literal would end at that byte, and "\x01" "c" is split because c is a hex digit and would
    // be taken into the escape.
    struct Case {
        const char* name;
        std::string input;
        std::string error;
    } cases[] = {
        {"empty stream", "", "EOF"},
        {"empty request line", "\r\n", "malformed HTTP request \"\""},
        {"no version", "GET /\r\n\r\n", "malformed HTTP request \"GET /\""},
        {"HTTP/2", "GET / HTTP/2.0\r\n\r\n", "malformed HTTP version \"HTTP/2.0\""},
        {"extra word", "GET / HTTP/1.1 x\r\n\r\n", "malformed HTTP version \"HTTP/1.1 x\""},
        {"bad method", "G(T / HTTP/1.1\r\n\r\n", "invalid method \"G(T\""},
        {"no method", " / HTTP/1.1\r\n\r\n", "invalid method \"\""},
        {"relative target", "GET abc HTTP/1.1\r\n\r\n", "parse \"abc\": invalid URI for request"},
        {"empty target", "GET  HTTP/1.1\r\n\r\n", "parse \"\": empty url"},
        {"bad escape", "GET /a%zz HTTP/1.1\r\n\r\n", "parse \"/a%zz\": invalid URL escape \"%zz\""},
        {"cut escape", "GET /a%4 HTTP/1.1\r\n\r\n", "parse \"/a%4\": invalid URL escape \"%4\""},
        {"control byte in target", "GET /a\x01 HTTP/1.1\r\n\r\n",
         "parse \"/a\\x01\": net/url: invalid control character in URL"},
        {"header without colon", "GET / HTTP/1.1\r\nNoColon\r\n\r\n", "malformed MIME header line: NoColon"},
        {"header without name", "GET / HTTP/1.1\r\n: v\r\n\r\n", "malformed MIME header line: : v"},
        {"folded first header", "GET / HTTP/1.1\r\n folded\r\n\r\n", "malformed MIME header initial line:  folded"},
        {"control byte in value", "GET / HTTP/1.1\r\nA: b\x01" "c\r\n\r\n", "malformed MIME header line: A: b\\x01c"},
        {"bare CR in value", "GET / HTTP/1.1\r\nA: b\rc\r\n\r\n", "malformed MIME header line: A: b\\rc"},
        {"NUL in name", "GET / HTTP/1.1\r\nA\0: b\r\n\r\n"s, "malformed MIME header line: A\\x00: b"},
        {"bad length", "GET / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", "bad Content-Length \"abc\""},
        {"negative length", "GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "bad Content-Length \"-1\""},
        {"huge length", "GET / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
         "bad Content-Length \"99999999999999999999\""},
        {"two lengths", "GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
         "http: message cannot contain multiple Content-Length headers; got \"2\" after \"1\""},
        {"unknown coding", "GET / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", "unsupported transfer encoding: \"gzip\""},
        {"two codings", "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
         "too many transfer encodings"},
        {"endless request line", big + big, "http: request header too large (over 1048576 bytes)"},
        {"endless header block", "GET / HTTP/1.1\r\nX: " + big + "\r\n\r\n",
         "http: request header too large (over 1048576 bytes)"},
        {"too many header lines", manyLines, "http: too many header lines (over 10000)"},
        {"long input is cut in the error text", "GET " + std::string(300, 'x') + " HTTP/1.1\r\n\r\n",
         "parse \"" + std::string(256, 'x') + "...\": invalid URI for request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares the full text, so the quoting of the input, the escaped control bytes and the
        // cut after 256 characters are all fixed here.
        EXPECT_EQ(errorOf(receive(c.input)), c.error);
    }
}

TEST(ReceiveRequest, MalformedChunkedBodiesFailWhenRead) {
    // The size with 17 hex digits is 2 to the power of 64, one more than 64 bits can hold. The
    // 5000 zeros before a 1 spell a small number, so that row is refused for the length of its
    // line and not for its value. In the row with abcXY the reader wants CR LF after three bytes
    // and finds XY.
    struct Case {
        const char* name;
        std::string chunks;
        std::string error;
    } cases[] = {
        {"not hex", "zz\r\n", "invalid byte in chunk length"},
        {"no size", "\r\n", "empty hex number for chunk length"},
        {"size too large", "10000000000000000\r\n", "http chunk length too large"},
        {"data longer than announced", "3\r\nabcXY\r\n0\r\n\r\n", "malformed chunked encoding"},
        {"size line too long", std::string(5000, '0') + "1\r\n", "http: chunked line too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = receive("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + c.chunks);
        // The head is valid in each row, so receiving succeeds and the fault in the chunks shows
        // only when the body is read.
        ASSERT_TRUE(r) << errorOf(r);
        auto body = common::ReadAll(*(*r)->Body);
        ASSERT_FALSE(body);
        EXPECT_EQ(body.error().Message(), c.error);
        // The failure stays: a second read gives it again rather than made-up data.
        char one[1];
        auto again = (*r)->Body->Read(one);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().Message(), c.error);
    }
}

// Every prefix of a valid message: nothing read gives "EOF", a cut head "unexpected EOF", and a cut body
// an error when the body is read.
TEST(ReceiveRequest, EveryTruncationIsAnError) {
    // Content-Length has to match the body in the table below: "hello world" is 11 bytes.
    const std::string head = "POST /filesystem/command HTTP/1.1\r\nX-Request-Id: 7\r\nContent-Length: 11\r\n\r\n";
    const std::string chunkedHead = "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Head and body are kept apart so that the loop knows whether a cut falls into the head or
    // into the body.
    struct Case {
        std::string head, body, decoded;
    } cases[] = {
        {head, "hello world", "hello world"},
        {chunkedHead, "5;x=y\r\nhello\r\n6\r\n world\r\n0\r\nT: 1\r\n\r\n", "hello world"},
    };
    for (const auto& c : cases) {
        const std::string full = c.head + c.body;
        // Runs up to and including the full size, so the last round is the whole message and the
        // only one expected to succeed.
        for (size_t len = 0; len <= full.size(); ++len) {
            SCOPED_TRACE(testing::PrintToString(full.substr(0, len)));
            auto r = receive(full.substr(0, len));
            if (len == 0) {
                EXPECT_EQ(errorOf(r), "EOF");
                continue;
            }
            // A cut exactly at the end of the head is not caught here: the request itself is then
            // complete, and the error comes from reading its body.
            if (len < c.head.size()) {
                EXPECT_EQ(errorOf(r), "unexpected EOF");
                continue;
            }
            ASSERT_TRUE(r) << errorOf(r);
            auto body = common::ReadAll(*(*r)->Body);
            // In the chunked row even a cut inside the trailer counts as an error, although all
            // the data has been decoded by then. The body ends only with the empty line after the
            // trailer.
            if (len == full.size()) {
                ASSERT_TRUE(body) << body.error().Message();
                EXPECT_EQ(*body, c.decoded);
            } else {
                ASSERT_FALSE(body);
                EXPECT_EQ(body.error().Message(), "unexpected EOF");
            }
        }
    }
}

TEST(ReceiveRequest, PassesReadErrorsOnUnchanged) {
    // The error strikes before the first byte, inside the request line and between header lines.
    // None of these may turn into "EOF" or "unexpected EOF", which stand for a stream that ended
    // normally.
    for (std::string before : {"", "GET / HT", "GET / HTTP/1.1\r\nA: b\r\n"}) {
        SCOPED_TRACE(before);
        auto server = protocol::http::NewServerHTTP(std::make_shared<stepReader>(before, 3, "The pipe has been ended."),
                                                    std::make_shared<common::StringWriter>());
        EXPECT_EQ(errorOf(server->ReceiveRequest()), "The pipe has been ended.");
    }
}

TEST(ReceiveRequest, ContinuesFromTheStreamPosition) {
    // Read-ahead of the first request must not swallow the second.
    std::string first = "PUT /1 HTTP/1.1\r\nContent-Length: 3000\r\n\r\n" + std::string(3000, '1');
    std::string second = "PUT /2 HTTP/1.1\r\nContent-Length: 2\r\n\r\n22";
    auto server = protocol::http::NewServerHTTP(std::make_shared<common::StringReader>(first + second),
                                                std::make_shared<common::StringWriter>());
    auto r1 = server->ReceiveRequest();
    ASSERT_TRUE(r1) << errorOf(r1);
    // The first body is read to its end before the next ReceiveRequest, which then starts at the
    // byte after it.
    EXPECT_EQ(common::ReadAll(*(*r1)->Body).value(), std::string(3000, '1'));
    auto r2 = server->ReceiveRequest();
    ASSERT_TRUE(r2) << errorOf(r2);
    EXPECT_EQ((*r2)->Path, "/2");
    EXPECT_EQ(common::ReadAll(*(*r2)->Body).value(), "22");
    // Both messages are used up, so the stream ends between requests and gives plain "EOF".
    EXPECT_EQ(errorOf(server->ReceiveRequest()), "EOF");
}

TEST(ReceiveRequest, UsesAGivenBufferDirectly) {
    // The test keeps its own pointer to the buffer so that it can read on from it after the server
    // has taken the head.
    auto buffered = std::make_shared<protocol::http::BufferedReader>(
        std::make_shared<common::StringReader>("GET / HTTP/1.1\r\n\r\nrest"));
    auto server = protocol::http::NewServerHTTP(buffered, std::make_shared<common::StringWriter>());
    // The request announces no body, so the four bytes after the empty line are left in the
    // stream.
    ASSERT_TRUE(server->ReceiveRequest());
    // Had the server put a buffer of its own in front, "rest" would have gone into that one.
    EXPECT_EQ(common::ReadAll(*buffered).value(), "rest");
}

}  // namespace
