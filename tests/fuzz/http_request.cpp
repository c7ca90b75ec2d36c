// The request reader: no crash on any bytes, and a request that parses re-serialises to the same head.
#include <cstdint>
#include <memory>
#include <string>

#include "common/protocol/http/raw.h"
#include "fuzz_check.h"

namespace {

using protocol::http::BufferedReader;

common::Result<protocol::http::RawRequest> parse(const std::string& bytes) {
    return protocol::http::ReadRequest(std::make_shared<BufferedReader>(std::make_shared<common::StringReader>(bytes)));
}

std::string dump(const protocol::Headers& h) {
    std::string out;
    for (const auto& [k, values] : h.Entries()) {
        for (const auto& v : values) out += fuzzcheck::show(k) + ": " + fuzzcheck::show(v) + "\n";
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    auto raw = parse(input);
    if (!raw) {
        FUZZ_CHECK(!raw.error().Message().empty(), fuzzcheck::show(input));
        return 0;
    }
    const protocol::Request& req = *raw->request;

    // The body never yields more than the input held.
    auto body = common::ReadAll(*req.Body);
    if (body) FUZZ_CHECK(body->size() <= input.size(), fuzzcheck::show(input));

    for (const auto& [key, values] : req.Headers.Entries()) {
        FUZZ_CHECK(protocol::http::CanonicalHeaderKey(key) == key, "key " + fuzzcheck::show(key));
        FUZZ_CHECK(key != "Host", fuzzcheck::show(input));
        for (const auto& v : values) {
            FUZZ_CHECK(v.find_first_of("\r\n") == std::string::npos, "value " + fuzzcheck::show(v));
        }
    }

    // Method, target and version come from the request line as sent; the headers from what was parsed, in the
    // shortest form ("Name:value" and a bare LF), so the re-serialised head never exceeds the reader's limits.
    std::string line = input.substr(0, input.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string head = line + "\n";
    for (const auto& [key, values] : req.Headers.Entries()) {
        for (const auto& v : values) head += key + ":" + v + "\n";
    }
    head += "\n";
    auto again = parse(head);
    FUZZ_CHECK(again.has_value(), "re-serialised head refused: " + (again ? std::string() : again.error().Message()) +
                                      "\n" + fuzzcheck::show(head));
    FUZZ_CHECK(again->request->Path == req.Path, fuzzcheck::show(again->request->Path) + " vs " + fuzzcheck::show(req.Path));
    FUZZ_CHECK(again->decodedPath == raw->decodedPath, fuzzcheck::show(head));
    FUZZ_CHECK(again->request->Headers.Entries() == req.Headers.Entries(),
               "first:\n" + dump(req.Headers) + "again:\n" + dump(again->request->Headers));
    return 0;
}
