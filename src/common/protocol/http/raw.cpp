// The request reader: request line, header block and body framing of one HTTP/1.x message.
#include "common/protocol/http/raw.h"

#include <cstdint>
#include <optional>

#include "base/quote.h"
#include "common/protocol/http/body.h"
#include "common/protocol/http/token.h"

namespace protocol::http {
namespace {

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

using common::Escaped;

std::string quoted(std::string_view s) { return common::Quoted(s); }

common::Error badString(std::string_view what, std::string_view value) {
    return common::Error(std::string(what) + " " + quoted(value));
}

common::Error badHeaderLine(std::string_view what, std::string_view line) {
    return common::Error(std::string(what) + ": " + Escaped(line, false));
}

bool isHex(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
// Valid for characters isHex accepts: digits sort below letters, and setting bit 0x20 folds case,
// so 'F' gives 'f' - 'a' + 10 = 15.
int hexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// Percent-decodes a URL path; "+" stays as it is.
common::Result<std::string> unescapePath(std::string_view raw, std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            out += path[i];
            continue;
        }
        // An escape needs two characters after the '%': in "/a%4" i is 2 and the size 4, so it
        // fails and substr gives the short "%4" for the message.
        if (i + 2 >= path.size() || !isHex(path[i + 1]) || !isHex(path[i + 2])) {
            std::string_view bad = path.substr(i, 3);
            return common::Fail("parse " + quoted(raw) + ": invalid URL escape " + quoted(bad));
        }
        out += static_cast<char>(hexValue(path[i + 1]) << 4 | hexValue(path[i + 2]));
        i += 2;
    }
    return out;
}

// The decoded path of a request target: origin form ("/p?q"), absolute form ("http://h/p?q") or "*".
common::Result<std::string> targetPath(std::string_view raw) {
    auto fail = [&](std::string_view why) { return common::Fail("parse " + quoted(raw) + ": " + std::string(why)); };
    if (raw.empty()) return fail("empty url");
    for (char c : raw) {
        if (isControl(static_cast<unsigned char>(c))) return fail("net/url: invalid control character in URL");
    }
    if (raw == "*") return std::string("*");

    std::string_view rest = raw;
    bool hasScheme = false;
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
        if (letter) continue;
        if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
            if (i == 0) break;
            continue;
        }
        if (c == ':') {
            if (i == 0) return fail("missing protocol scheme");
            hasScheme = true;
            rest = raw.substr(i + 1);
        }
        break;
    }
    rest = rest.substr(0, rest.find('?'));
    if (hasScheme && rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto slash = rest.find('/');
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    } else if (!rest.starts_with("/")) {
        if (hasScheme) return std::string();  // an opaque URL such as "urn:x" has no path
        return fail("invalid URI for request");
    }
    return unescapePath(raw, rest);
}

// "HTTP/1.0", "HTTP/1.1" and the other one-digit minor versions of HTTP/1.
bool isHttp1Version(std::string_view v) {
    // The caller passes everything after the second space, so a trailing blank or a further word
    // fails the length test.
    return v.size() == 8 && v.starts_with("HTTP/1.") && v[7] >= '0' && v[7] <= '9';
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Reads the lines of the head against a shared byte budget.
class headReader {
public:
    explicit headReader(BufferedReader& in) : in_(in) {}

    // One line without its CR LF (or bare LF).
    common::Result<std::string> Line() {
        std::string line;
        // Passing what is left of the budget limits the head as a whole, not each line.
        switch (TRY(in_.ReadLine(line, budget_))) {
            case BufferedReader::LineEnd::Limit:
                return common::Fail("http: request header too large (over " + std::to_string(maxHeadBytes) +
                                    " bytes)");
            case BufferedReader::LineEnd::EndOfInput:
                // The end of input before the first byte is the clean end; anywhere else it cuts the head.
                return common::Fail(started_ || !line.empty() ? "unexpected EOF" : "EOF");
            case BufferedReader::LineEnd::Newline:
                break;
        }
        started_ = true;
        // Counted before the line break is stripped: "GET / HTTP/1.1" with CR LF costs 16 bytes.
        // ReadLine never returns more than budget_, so this cannot wrap.
        budget_ -= line.size();
        line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }

private:
    BufferedReader& in_;
    size_t budget_ = maxHeadBytes;
    bool started_ = false;
};

common::Status addHeader(Headers& headers, std::string_view line) {
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return common::Fail(badHeaderLine("malformed MIME header line", line));
    std::string_view name = line.substr(0, colon);
    std::string_view value = trimBlanks(line.substr(colon + 1));
    for (char c : name) {
        if (isControl(static_cast<unsigned char>(c))) return common::Fail(badHeaderLine("malformed MIME header line", line));
    }
    for (char c : value) {
        if (c != '\t' && isControl(static_cast<unsigned char>(c))) {
            return common::Fail(badHeaderLine("malformed MIME header line", line));
        }
    }
    // contentLength and body look headers up by this spelling, so "content-length" from the client
    // is found too.
    std::string key = CanonicalHeaderKey(name);
    if (key == "Host") return {};  // the host names the connection, not the task
    headers.AddKeyValue(key, std::string(value));
    return {};
}

// Holds each header line back until the next line shows that no continuation follows; the blank
// line that ends the block flushes the last.
common::Result<Headers> readHeaders(headReader& head) {
    Headers headers;
    std::string pending;  // a header line waiting for possible continuation lines
    size_t lines = 0;
    for (;;) {
        std::string line = TRY(head.Line());
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            if (lines == 0) return common::Fail(badHeaderLine("malformed MIME header initial line", line));
            // An obsolete folded line continues the header before it, joined by one blank.
            while (!pending.empty() && (pending.back() == ' ' || pending.back() == '\t')) pending.pop_back();
            // "X-A: one" followed by "  two" becomes "X-A: one two".
            pending += ' ';
            pending += trimBlanks(line);
            continue;
        }
        if (!pending.empty()) TRY(addHeader(headers, pending));
        if (line.empty()) return headers;
        // Continuation lines are not counted, but their bytes still use up the head budget.
        if (++lines > maxHeaderLines) {
            return common::Fail("http: too many header lines (over " + std::to_string(maxHeaderLines) + ")");
        }
        pending = std::move(line);
    }
}

// Returns nullopt for a missing or blank header, and accepts repeats whose trimmed text is the
// same: "5" twice passes, "5" and "05" conflict.
common::Result<std::optional<uint64_t>> contentLength(const Headers& headers) {
    const auto* values = headers.GetKeyValues("Content-Length");
    if (!values || values->empty()) return std::nullopt;
    std::string_view first = trimBlanks(values->front());
    for (const auto& v : *values) {
        if (trimBlanks(v) != first) {
            return common::Fail("http: message cannot contain multiple Content-Length headers; got " +
                                quoted(v) + " after " + quoted(first));
        }
    }
    if (first.empty()) return std::nullopt;
    uint64_t n = 0;
    for (char c : first) {
        // Bounding n by a tenth of the signed 64-bit maximum keeps n * 10 + 9 far from the
        // uint64_t limit. Signs are refused as non-digits. A number above maxBodyBytes passes here
        // and fails at the body's first read.
        if (c < '0' || c > '9' || n > (UINT64_MAX >> 1) / 10) return common::Fail(badString("bad Content-Length", first));
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n;
}

common::Result<std::shared_ptr<common::Reader>> body(const std::shared_ptr<BufferedReader>& in,
                                                     const Headers& headers, bool http11) {
    // HTTP/1.0 knows no transfer coding; there only the length counts.
    if (const auto* te = headers.GetKeyValues("Transfer-Encoding"); te && !te->empty() && http11) {
        // With a transfer coding Content-Length is not consulted at all.
        if (te->size() != 1) return common::Fail("too many transfer encodings");
        std::string coding = (*te)[0];
        // Folds ASCII letters, so "Chunked" matches; a list such as "gzip, chunked" is refused.
        for (char& c : coding) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (coding != "chunked") return common::Fail(badString("unsupported transfer encoding:", (*te)[0]));
        return NewChunkedBody(in);
    }
    auto length = TRY(contentLength(headers));
    // A request that declares no body gets an empty reader instead of one that would wait for the
    // stream to end.
    if (!length || *length == 0) return std::shared_ptr<common::Reader>(std::make_shared<common::StringReader>(""));
    return NewLengthBody(in, *length);
}

}  // namespace

// "content-LENGTH" becomes "Content-Length"; a name holding a non-token character, such as a
// blank, comes back unchanged.
std::string CanonicalHeaderKey(std::string_view name) {
    for (char c : name) {
        if (!IsTokenChar(static_cast<unsigned char>(c))) return std::string(name);
    }
    std::string out(name);
    bool upper = true;
    for (char& c : out) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        upper = c == '-';
    }
    return out;
}

// Reads the head in full but asks for no body bytes: Body decodes from the same in, which may
// already hold the first of them, when the caller reads it.
common::Result<RawRequest> ReadRequest(const std::shared_ptr<BufferedReader>& in) {
    headReader head(*in);
    std::string line = TRY(head.Line());

    // "GET /p HTTP/1.1" splits at 3 and 6. Two blanks in a row leave an empty target and push the
    // rest into the version, which then fails.
    auto sp1 = line.find(' ');
    auto sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
    if (sp2 == std::string::npos) return common::Fail(badString("malformed HTTP request", line));
    // The three views point into line, so line must stay unchanged while they are in use.
    std::string_view method = std::string_view(line).substr(0, sp1);
    std::string_view target = std::string_view(line).substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = std::string_view(line).substr(sp2 + 1);
    bool methodOk = !method.empty();
    for (char c : method) methodOk = methodOk && IsTokenChar(static_cast<unsigned char>(c));
    if (!methodOk) return common::Fail(badString("invalid method", method));
    if (!isHttp1Version(version)) return common::Fail(badString("malformed HTTP version", version));
    std::string path = TRY(targetPath(target));

    auto req = std::make_unique<Request>();
    // Path keeps the target as sent, query included; the decoded path goes beside it in
    // RawRequest.
    req->Path = std::string(target);
    req->Headers = TRY(readHeaders(head));
    // Framing depends on the headers, and the head must be consumed up to its blank line before a
    // body reader may take over in.
    req->Body = TRY(body(in, req->Headers, version != "HTTP/1.0"));
    return RawRequest{std::move(req), std::move(path)};
}

}  // namespace protocol::http
