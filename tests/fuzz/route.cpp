// Route templates: compiling and matching never crash, literal templates match by equality, and whether and
// how a request is routed depends only on its decoded path, whatever percent-encoding or query it came with.
// Input: template, NUL, decoded path, NUL, then bytes choosing how each path byte is encoded.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/protocol/http/router.h"
#include "common/protocol/http/server.h"
#include "fuzz_check.h"

namespace {

// Templates and paths of this size already hold every construct; longer ones only slow the fuzzer.
constexpr size_t maxTemplate = 128;
constexpr size_t maxPath = 256;

std::string percent(unsigned char c) {
    static const char hex[] = "0123456789ABCDEF";
    return std::string{'%', hex[c >> 4], hex[c & 15]};
}

// A request target for path: bytes the request line cannot carry raw are always escaped; the others are
// escaped when the choice bit for their position says so.
std::string encode(const std::string& path, const std::string& choice, int variant) {
    std::string out;
    for (size_t i = 0; i < path.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        bool must = c <= 0x20 || c == 0x7f || c == '%' || c == '?';
        bool chosen = variant == 1 || (variant == 2 && !choice.empty() && (choice[i % choice.size()] >> (i % 8) & 1));
        out += must || (chosen && i > 0) ? percent(c) : std::string(1, static_cast<char>(c));
    }
    return out;
}

struct Routed {
    bool ok = false;
    std::string error;
    const protocol::Route* route = nullptr;
    std::map<std::string, std::string> params;
};

Routed receive(protocol::Server& server, const std::string& target) {
    server.SetReqRespStream(std::make_shared<common::StringReader>("GET " + target + " HTTP/1.1\r\n\r\n"), nullptr);
    auto req = server.ReceiveRequest();
    Routed r;
    if (!req) {
        r.error = req.error().Message();
        return r;
    }
    r.ok = true;
    r.route = (*req)->Route;
    if ((*req)->PathParams) r.params = *(*req)->PathParams;
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t cut1 = input.find('\0');
    if (cut1 == std::string::npos) return 0;
    size_t cut2 = input.find('\0', cut1 + 1);
    std::string tpl = input.substr(0, cut1);
    std::string path = input.substr(cut1 + 1, cut2 == std::string::npos ? std::string::npos : cut2 - cut1 - 1);
    std::string choice = cut2 == std::string::npos ? std::string() : input.substr(cut2 + 1);
    if (tpl.size() > maxTemplate || path.size() > maxPath) return 0;
    if (!path.starts_with('/')) path.insert(0, "/");

    protocol::Route route{tpl, nullptr};
    protocol::http::router r;
    r.Add(&route);
    std::map<std::string, std::string> params;
    auto matched = r.Match(path, params);
    FUZZ_CHECK(matched.has_value(), "matching without a deadline failed");
    const protocol::Route* first = *matched;
    std::map<std::string, std::string> params2;
    auto again = r.Match(path, params2);
    FUZZ_CHECK(again && *again == first && params2 == params, "matching is not repeatable");
    if (tpl.find_first_of("{}") == std::string::npos) {
        FUZZ_CHECK((first != nullptr) == (tpl == path), fuzzcheck::show(tpl) + " vs " + fuzzcheck::show(path));
        FUZZ_CHECK(params.empty(), fuzzcheck::show(tpl));
    }

    // Through the reader: every encoding of the same path, with and without a query, routes the same way.
    // One server, its route compiled once, fed each target in turn.
    auto server = protocol::http::NewServerHTTP(nullptr, nullptr);
    server->RegisterRoutes({{tpl, nullptr}});
    const std::string targets[] = {
        encode(path, choice, 0),
        encode(path, choice, 1),
        encode(path, choice, 2) + "?q=" + encode(choice, "", 0) + "&x=%zz",
        "http://host" + encode(path, choice, 2),
    };
    for (const std::string& target : targets) {
        Routed got = receive(*server, target);
        FUZZ_CHECK(got.ok, "target " + fuzzcheck::show(target) + " refused: " + got.error);
        bool routed = got.route != nullptr;
        FUZZ_CHECK(routed == (first != nullptr), "target " + fuzzcheck::show(target) + " for path " + fuzzcheck::show(path));
        if (routed) FUZZ_CHECK(got.params == params, "target " + fuzzcheck::show(target));
    }
    return 0;
}
