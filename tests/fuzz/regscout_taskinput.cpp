// regscout's task input: Base64 then a JSON array of {"root","key","values"}. The decoder agrees with an
// independent event reader (members in document order, keys in any case, null keeping or clearing); a
// decoded list re-encodes to JSON that decodes to the same entries; and the whole command answers it with
// one record per entry.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "common/base64.h"
#include "common/jsontext.h"
#include "fuzz_check.h"
#include "regscout/handler/command.h"
#include "regscout/model/registry_mock.h"

namespace {

using regscout::model::RegEntry;

// Decodes each input twice, once through the command and once through Reference, which rebuilds
// the entries from parser events, and requires the same verdict and the same entries. Accepted
// entries are then written out by jsonList and decoded again, both plain and as Base64. Last, the
// same raw input goes through Handle as a request header, and its reply is held against the
// entries decoded first. One command, built on the first run, serves every later run.
std::string jsonList(const std::vector<RegEntry>& entries) {
    std::string out = "[";
    for (size_t i = 0; i < entries.size(); ++i) {
        const RegEntry& e = entries[i];
        out += i ? ",{\"root\":" : "{\"root\":";
        common::AppendJsonString(out, e.Root);
        out += ",\"key\":";
        common::AppendJsonString(out, e.Key);
        out += ",\"values\":[";
        for (size_t k = 0; k < e.Values.size(); ++k) {
            if (k) out += ',';
            common::AppendJsonString(out, e.Values[k]);
        }
        out += "]}";
    }
    return out + "]";
}

// The entries an array of objects stands for, read from the parser's events in document order.
class Reference : public nlohmann::json_sax<nlohmann::json> {
public:
    std::vector<RegEntry> entries;
    bool wrong = false;         // the document is not a list of entries

    // Null reaches value() with neither text nor the other flag, which sets it apart from a string
    // and from the scalars that have no place in an entry.
    bool null() override { return value(nullptr); }
    bool boolean(bool) override { return value(nullptr, true); }
    bool number_integer(number_integer_t) override { return value(nullptr, true); }
    bool number_unsigned(number_unsigned_t) override { return value(nullptr, true); }
    bool number_float(number_float_t, const string_t&) override { return value(nullptr, true); }
    bool binary(binary_t&) override { return value(nullptr, true); }
    bool string(string_t& s) override { return value(&s); }
    bool start_object(std::size_t) override {
        // An object directly inside the outer array is a new entry. Elsewhere it is an error only
        // where a known member or a string was due; under an unknown member it is skipped.
        if (depth_ == 1) entries.emplace_back();
        else if (depth_ == 0 || (depth_ == 2 && member_ != none) || (depth_ == 3 && inValues_)) wrong = true;
        ++depth_;
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool key(string_t& k) override {
        // Keys nested deeper leave member_ alone, so everything inside an unknown member stays
        // ignored until the entry's next key.
        if (depth_ == 2) {
            member_ = common::EqualFold(k, "root") ? root : common::EqualFold(k, "key") ? key_ : common::EqualFold(k, "values") ? values : none;
        }
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 1 || (depth_ == 2 && member_ != none && member_ != values) || (depth_ == 3 && inValues_)) wrong = true;
        if (depth_ == 2 && member_ == values) {
            // A repeated "values" replaces the earlier list: ["a"] followed by ["b"] leaves just
            // "b".
            entries.back().Values.clear();
            inValues_ = true;
        }
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        // The depth is back to 2 only when a member's own array closes; an array nested inside it
        // ends at 3 or more and leaves the flag set.
        if (depth_ == 2) inValues_ = false;
        return true;
    }
    // Returning false makes sax_parse report failure, which keeps broken syntax apart from wrong,
    // set for well-formed JSON of the wrong shape.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum Member { none, root, key_, values };

    bool value(const std::string* text, bool other = false) {
        if (depth_ == 0) {
            wrong = wrong || text || other;  // only null or an array
        } else if (depth_ == 1) {
            // A null element stands for an entry with all fields empty, so [null] yields one
            // entry.
            if (text || other) wrong = true;
            else entries.emplace_back();
        } else if (depth_ == 2 && member_ != none) {
            if (other || (text && member_ == values)) wrong = true;
            else if (member_ == values) entries.back().Values.clear();
            else if (text) (member_ == root ? entries.back().Root : entries.back().Key) = *text;
        } else if (depth_ == 3 && inValues_) {
            if (other) wrong = true;
            else entries.back().Values.push_back(text ? *text : std::string());
        }
        return true;
    }

    // Open arrays and objects: 1 is inside the list, 2 inside an entry, 3 inside a member's value.
    // In [{"values":["x"]}] the text "x" arrives at 3.
    int depth_ = 0;
    // Set only by a key at depth 2, after start_object has added an entry, so entries.back()
    // exists whenever this is not none.
    Member member_ = none;
    bool inValues_ = false;
};

bool same(const std::vector<RegEntry>& a, const std::vector<RegEntry>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].Root != b[i].Root || a[i].Key != b[i].Key || a[i].Values != b[i].Values) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static regscout::model::RegistryPluginConfig cfg{{"/registry/keyValue"}, {"/registry/data"}, "ERROR", "5s", ""};
    static regscout::handler::Command* command = [] {
        // The in-memory registry is installed before the command is created, and cfg is static
        // because the command is given its address.
        regscout::handler::RegFetcher = regscout::model::RegMock;
        return new regscout::handler::Command(&cfg);
    }();
    const std::string input(reinterpret_cast<const char*>(data), size);

    auto list = command->parseTaskInput(input);
    auto entries = list ? common::Result<std::vector<RegEntry>>(list->All()) : common::Fail(list.error());
    if (!entries) {
        const std::string why = entries.error().Message();
        // A refusal must be short and must not pass on the JSON library's own exception text.
        FUZZ_CHECK(why.size() < 160 && why.find("json.exception") == std::string::npos, fuzzcheck::show(why));
    }
    // Input that does not decode as Base64 is read as plain JSON.
    const std::string json = common::Base64Decode(input).value_or(input);
    Reference ref;
    bool syntaxOk = nlohmann::json::sax_parse(json, &ref);
    bool want = syntaxOk && !ref.wrong;
    FUZZ_CHECK(entries.has_value() == want,
               fuzzcheck::show(json) + (entries ? " was accepted" : " refused: " + entries.error().Message()));
    if (entries) FUZZ_CHECK(same(*entries, ref.entries), fuzzcheck::show(json));
    if (entries) {
        const std::string json = jsonList(*entries);
        auto plain = command->parseTaskInput(json);
        FUZZ_CHECK(plain && same(plain->All(), *entries), "plain " + fuzzcheck::show(json));
        auto encoded = command->parseTaskInput(common::Base64Encode(json));
        FUZZ_CHECK(encoded && same(encoded->All(), *entries), "base64 of " + fuzzcheck::show(json));
        for (const RegEntry& e : *entries) {
            // Keys may contain forward slashes, but the Windows form of the path must not.
            FUZZ_CHECK(e.WinPath().find('/') == std::string::npos, fuzzcheck::show(e.Key));
            FUZZ_CHECK(e.FullPath().starts_with(e.Root), fuzzcheck::show(e.Root));
        }
    }

    // The whole command over the in-memory registry: success exactly when the input decodes, and then a JSON
    // array with one record per entry, in order, each under its entry's reported path.
    protocol::Request req;
    req.Headers.SetKeyValue("Halvex-Plugin-Task-Input", input);
    req.Headers.SetKeyValue("X-Request-Id", "fuzz");
    protocol::HandleResult result = command->Handle(req);
    // Failures need a response too, as the status is read from it below.
    FUZZ_CHECK(result.response != nullptr, fuzzcheck::show(input));
    if (input.empty() || !entries) {
        FUZZ_CHECK(static_cast<bool>(result.error), fuzzcheck::show(input));
        FUZZ_CHECK(result.response->Status == 500, fuzzcheck::show(input));
        return 0;
    }
    FUZZ_CHECK(!result.error, result.error.Message());
    auto body = common::ReadAll(*result.response->Body);
    FUZZ_CHECK(body.has_value(), fuzzcheck::show(input));
    // With exceptions off, a malformed body becomes a discarded value, which is_array() rejects in
    // the next check.
    nlohmann::json doc = nlohmann::json::parse(*body, nullptr, false);
    FUZZ_CHECK(doc.is_array() && doc.size() == entries->size(), fuzzcheck::show(*body));
    for (size_t i = 0; i < entries->size(); ++i) {
        // A record lacking "path" gets a null there from operator[], which equals no string, so
        // the check fails.
        FUZZ_CHECK(doc[i]["path"] == (*entries)[i].FullPath(), fuzzcheck::show(*body));
    }
    return 0;
}
