// filescout's task input: Base64 then JSON. A decoded list of paths re-encodes, as plain JSON and as Base64,
// to a task input that decodes to the same list; the answer's JSON carries every path back unchanged.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apimodel/filesystem/entry.h"
#include "common/base64.h"
#include "common/jsontext.h"
#include "filescout/handler/command.h"
#include "fuzz_check.h"

namespace {

// The paths of a task input as a list, or its error.
common::Result<std::vector<std::string>> decode(filescout::handler::Command& command, const std::string& input) {
    auto list = command.parseTaskInput(input);
    if (!list) return common::Fail(list.error());
    std::vector<std::string> paths;
    list->ForEach([&](std::string& p) { paths.push_back(p); });
    if (paths.size() != list->size()) return common::Fail("the list walked " + std::to_string(paths.size()) + " paths");
    return paths;
}

std::string jsonList(const std::vector<std::string>& paths) {
    std::string out = "[";
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i) out += ',';
        common::AppendJsonString(out, paths[i]);
    }
    return out + "]";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static filescout::handler::Command* command = [] {
        auto* c = new filescout::handler::Command;
        c->logger = logging::GetLoggerFactory().Get();  // before Init: a logger that drops everything
        return c;
    }();
    const std::string input(reinterpret_cast<const char*>(data), size);

    // Base64 on its own: what decodes re-encodes to text that decodes to the same bytes.
    if (auto bytes = common::Base64Decode(input)) {
        auto again = common::Base64Decode(common::Base64Encode(*bytes));
        FUZZ_CHECK(again && *again == *bytes, fuzzcheck::show(input));
    }
    auto back = common::Base64Decode(common::Base64Encode(input));
    FUZZ_CHECK(back && *back == input, fuzzcheck::show(input));

    auto paths = decode(*command, input);
    if (!paths) {
        // Our own short words: never the input itself beyond a byte.
        const std::string why = paths.error().Message();
        FUZZ_CHECK(!why.empty() && why.size() < 120 && why.find("json.exception") == std::string::npos,
                   fuzzcheck::show(input) + " gave " + fuzzcheck::show(why));
        return 0;
    }
    const std::string json = jsonList(*paths);
    auto plain = decode(*command, json);
    FUZZ_CHECK(plain && *plain == *paths, "plain " + fuzzcheck::show(json));
    auto encoded = decode(*command, common::Base64Encode(json));
    FUZZ_CHECK(encoded && *encoded == *paths, "base64 of " + fuzzcheck::show(json));

    // The answer body: one entry per path, in order, each path as sent.
    std::vector<apimodel::filesystem::Entry> entries;
    for (const std::string& p : *paths) entries.push_back({p, false, "windows", std::nullopt});
    const std::string body = apimodel::filesystem::EntriesJson(entries);
    nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
    FUZZ_CHECK(!doc.is_discarded(), fuzzcheck::show(body));
    if (entries.empty()) {
        FUZZ_CHECK(doc.is_null(), fuzzcheck::show(body));
        return 0;
    }
    FUZZ_CHECK(doc.is_array() && doc.size() == paths->size(), fuzzcheck::show(body));
    for (size_t i = 0; i < paths->size(); ++i) {
        FUZZ_CHECK(doc[i]["path"] == (*paths)[i], fuzzcheck::show(body));
    }
    return 0;
}
