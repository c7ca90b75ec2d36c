// The registry command: task input forms, answers, value order and failures.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "common/base64.h"
#include "platform/registry.h"
#include "regscout/handler/command.h"
#include "regscout/hivefile/hiveregistry.h"
#include "regscout/model/registry_mock.h"
#include "regscout/regfile/exportregistry.h"
#include "regscout/regfile/parser.h"
#include "regscout/winreg/win.h"
#include "support/hivewrite.h"
#include "support/regwrite.h"
#include "support/tempdir.h"

namespace {

using namespace regscout;

// Most tests below look things up in this one key. The two dword values come back in answers as
// the decimal texts "1" and "2".
const char* exportText =
    "Windows Registry Editor Version 5.00\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Example]\n"
    "\"Version\"=\"1.2.3\"\n\"A\"=dword:1\n\"B\"=dword:2\n";

// The parse result is dereferenced unchecked, so exportText must stay a valid export.
std::shared_ptr<model::RegistryFetcher> exampleRegistry() {
    return *regfile::ReadExport(exportText, "example.reg");
}

// Installs a reader for one test and takes it away afterwards.
struct UseFetcher {
    // The handler finds its reader through a global. The destructor empties that global and does
    // not restore an earlier reader, so two of these must not overlap, and each needs a named
    // variable to last through its test.
    explicit UseFetcher(std::shared_ptr<model::RegistryFetcher> f) { handler::RegFetcher = std::move(f); }
    ~UseFetcher() { handler::RegFetcher.reset(); }
};

// Fails on the first read, before any byte of task input has arrived.
class FailingBody final : public common::Reader {
public:
    common::Result<size_t> Read(std::span<char>) override { return common::Fail("read: broken pipe"); }
};

// Finds every key, and fails every value read as a key that could not be opened would.
class OpenFails final : public model::RegistryFetcher {
public:
    // Returns the error together with a full list of the asked names, each marked as not existing.
    // The handler can therefore still build an answer from the values although the fetch failed.
    model::FetchResult FetchKVs(const model::RegEntry& e, bool) override {
        model::FetchResult r;
        for (auto& n : e.Values) r.values[n] = {n, "", false};
        r.error = common::Error("Access is denied.");
        return r;
    }
    bool Is64BitWindows() override { return false; }
    bool IsKeyExists(const model::RegEntry&, bool) override { return true; }
};

// An absent option and an empty text differ. std::nullopt leaves the header or body out, while ""
// sends an empty header or a body with no bytes, and the handler treats an empty header as blank
// input even when a body is there.
protocol::Request request(std::optional<std::string> taskHeader, std::optional<std::string> body,
                          std::optional<std::string> id = "42") {
    protocol::Request r;
    r.Path = "/registry/keyValue";
    if (taskHeader) r.Headers.SetKeyValue("Halvex-Plugin-Task-Input", *taskHeader);
    if (id) r.Headers.SetKeyValue("X-Request-Id", *id);
    if (body) r.Body = std::make_shared<common::StringReader>(*body);
    return r;
}

// The marker keeps an absent body apart from an empty one. Reading uses the body up, so a test
// that needs the text twice has to keep it.
std::string bodyOf(protocol::Response& response) {
    if (!response.Body) return "<none>";
    return *common::ReadAll(*response.Body);
}

// Replaces each time with a bare T so that answers can be compared as whole strings. The pattern
// stops at the next quote, so one match cannot swallow the text between two entries.
std::string withoutTimes(const std::string& json) {
    return std::regex_replace(json, std::regex(R"("timestamp":"[^"]*")"), R"("timestamp":T)");
}

// The command path is the one request() sends to. The data path comes back as the
// Halvex-Plugin-Broker-Path header of successful answers.
model::RegistryPluginConfig config() {
    model::RegistryPluginConfig cfg;
    cfg.PluginPath.Command = "/registry/keyValue";
    cfg.AgentPath.Data = "/registry/data";
    return cfg;
}

}  // namespace

TEST(RegistryCommand, AnswersTheWorkedExample) {
    UseFetcher use(exampleRegistry());
    auto cfg = config();
    auto command = handler::newCommand(&cfg);
    // One entry asks for a present and a missing value of a present key; the other names a missing
    // key and asks for no values.
    auto req = request(std::nullopt,
                       R"([{"root":"HKEY_LOCAL_MACHINE","key":"SOFTWARE/Example","values":["Version","Missing"]},)"
                       R"({"root":"HKEY_CURRENT_USER","key":"Software/None"}])");
    auto got = command->Handle(req);
    ASSERT_FALSE(got.error) << got.error.Message();
    ASSERT_TRUE(got.response);
    protocol::Response& res = *got.response;
    EXPECT_EQ(res.Status, 200);
    EXPECT_EQ(res.TransactionID, "42");
    // Comparing complete maps also catches a header too many, and the sorted copy makes the order
    // of the headers irrelevant.
    std::map<std::string, std::vector<std::string>> headers(res.Headers.Entries().begin(), res.Headers.Entries().end());
    std::map<std::string, std::vector<std::string>> want = {{"Content-Type", {"text/json"}},
                                                           {"Halvex-Plugin-Broker-Path", {"/registry/data"}},
                                                           {"Halvex-Plugin-Persist-Data", {"true"}},
                                                           {"X-Request-Id", {"42"}}};
    EXPECT_EQ(headers, want);
    std::string body = bodyOf(res);
    // Both entries carry the one time of the request, in RFC 3339 UTC with a trimmed fraction.
    std::regex time(R"re("timestamp":"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?Z)")re");
    // The match count shows that both entries have a well-formed time, and the set shows that it
    // is the same one. The fraction may be absent or end in a non-zero digit: ".25Z" matches,
    // ".250Z" does not.
    std::set<std::string> times;
    int count = 0;
    for (std::sregex_iterator it(body.begin(), body.end(), time), end; it != end; ++it, ++count) times.insert((*it)[1]);
    EXPECT_EQ(count, 2) << body;
    EXPECT_EQ(times.size(), 1u) << body;
    // The path repeats the key as it was asked for, slash included, with a backslash only after
    // the root. A missing value has no "data", and an entry that asked for no values has no
    // "values" at all.
    EXPECT_EQ(withoutTimes(body),
              R"([{"path":"HKEY_LOCAL_MACHINE\\SOFTWARE/Example","exist":true,"timestamp":T,"values":[)"
              R"({"name":"Version","data":"1.2.3","exist":true},{"name":"Missing","exist":false}]},)"
              R"({"path":"HKEY_CURRENT_USER\\Software/None","exist":false,"timestamp":T}])");
}

TEST(RegistryCommand, TakesTaskInputInEveryForm) {
    UseFetcher use(exampleRegistry());
    auto cfg = config();
    const std::string one = R"([{"root":"HKEY_LOCAL_MACHINE","key":"SOFTWARE/Example","values":["A"]}])";
    const std::string oneAnswer =
        R"([{"path":"HKEY_LOCAL_MACHINE\\SOFTWARE/Example","exist":true,"timestamp":T,"values":[{"name":"A","data":"1","exist":true}]}])";
    std::string b64 = common::Base64Encode(one);
    // The breaks fall after 8 and 28 characters, one as CR LF and one as LF, so the decoder has to
    // skip both kinds.
    std::string b64Lines = b64.substr(0, 8) + "\r\n" + b64.substr(8, 20) + "\n" + b64.substr(28);
    // Text that can be base64 is decoded before it is parsed. "null" consists of four base64
    // characters, which decode to the bytes 9e e9 65, hence the complaint about 0x9e; "[null]" has
    // brackets, cannot be base64 and is read as JSON. Positions in the error texts count from 0
    // and include null elements, so the third element is entry 2.
    struct Case {
        const char* what;
        std::optional<std::string> header, body;
        std::string want;  // the body without times, or "error: " and the start of the error text
    } cases[] = {
        {"plain header", one, std::nullopt, oneAnswer},
        {"base64 header", b64, std::nullopt, oneAnswer},
        {"base64 with line breaks", b64Lines, std::nullopt, oneAnswer},
        {"plain body", std::nullopt, one, oneAnswer},
        {"base64 body", std::nullopt, b64, oneAnswer},
        {"header wins over body", one, "[]", oneAnswer},
        {"empty header with a valid body", "", one, "error: ErrTaskInputIsBlank"},
        {"neither header nor body", std::nullopt, std::nullopt, "error: ErrTaskInputIsBlank"},
        {"empty body", std::nullopt, "", "error: ErrTaskInputIsBlank"},
        {"empty list", "[]", std::nullopt, "[]"},
        {"null is base64 of no JSON", "null", std::nullopt, "error: invalid character 0x9e looking for beginning of value (offset 0)"},
        {"white space is input, not blank", " ", std::nullopt, "error: unexpected end of JSON input"},
        {"an object, not a list", R"({"root":"HKEY_USERS"})", std::nullopt,
         "error: task input is not a JSON array of registry entries (found object)"},
        {"a number for root", R"([{"root":1}])", std::nullopt, "error: registry entry 0: \"root\" is not a string (found number)"},
        {"a text for values", R"([{"root":"HKEY_USERS","values":"x"}])", std::nullopt,
         "error: registry entry 0: \"values\" is not a list of value names (found string)"},
        {"an element that is no object", R"([true])", std::nullopt, "error: registry entry 0 is not an object (found boolean)"},
        {"an object in the list of names", R"([{"root":"HKLM","values":["a",{}]}])", std::nullopt,
         "error: registry entry 0: value name 1 is not a string (found object)"},
        {"a later element at fault", R"([null,{"key":"k"},{"key":[]}])", std::nullopt,
         "error: registry entry 2: \"key\" is not a string (found array)"},
        {"trailing text", "[] x", std::nullopt, "error: invalid character 'x' looking for beginning of value (offset 3)"},
        {"null element", "[null]", std::nullopt, R"([{"path":"","exist":false,"timestamp":T}])"},
        {"keys in any case, unknown keys and nulls", R"([{"ROOT":"HKEY_LOCAL_MACHINE","Key":"SOFTWARE\\Example","vAlUeS":null,"x":[1]}])",
         std::nullopt, R"([{"path":"HKEY_LOCAL_MACHINE\\SOFTWARE\\Example","exist":true,"timestamp":T}])"},
        {"the later of two keys differing in case", R"([{"root":"HKLM","Root":"HKEY_USERS","values":[null]}])", std::nullopt,
         R"([{"path":"HKEY_USERS","exist":true,"timestamp":T,"values":[{"name":"","exist":false}]}])"},
        {"missing key lists every name", R"([{"root":"HKLM","values":["A","A","B"]}])", std::nullopt,
         R"([{"path":"HKLM","exist":false,"timestamp":T,"values":[{"name":"A","exist":false},{"name":"A","exist":false},{"name":"B","exist":false}]}])"},
        {"existing key lists each name once in request order", R"([{"root":"HKEY_LOCAL_MACHINE","key":"SOFTWARE/Example","values":["B","x","A","B"]}])",
         std::nullopt,
         R"([{"path":"HKEY_LOCAL_MACHINE\\SOFTWARE/Example","exist":true,"timestamp":T,"values":[{"name":"B","data":"2","exist":true},)"
         R"({"name":"x","exist":false},{"name":"A","data":"1","exist":true}]}])"},
    };
    // Roots count only under their full names: HKEY_USERS with no key exists although the export
    // never mentions it, while HKLM is reported as missing. Each case gets its own command, but
    // all of them share the reader.
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto command = handler::newCommand(&cfg);
        auto req = request(c.header, c.body);
        auto got = command->Handle(req);
        // A failure also comes with a response, so this must hold for both kinds of case.
        ASSERT_TRUE(got.response);
        std::string body = bodyOf(*got.response);
        if (c.want.starts_with("error: ")) {
            // Skips the 7 characters of "error: ". Only the start of the message is compared, so a
            // case may leave out its tail; the body check below still covers the full text.
            std::string want = c.want.substr(7);
            EXPECT_EQ(got.error.Message().substr(0, want.size()), want);
            EXPECT_EQ(got.response->Status, 500);
            EXPECT_EQ(body, got.error.Message());
        } else {
            EXPECT_FALSE(got.error) << got.error.Message();
            EXPECT_EQ(got.response->Status, 200);
            // Repeated names depend on the key. A missing key returns the list as asked, so A, A,
            // B gives three entries. An existing key lists each name once at its first place, so
            // B, x, A, B gives B, x, A.
            EXPECT_EQ(withoutTimes(body), c.want);
        }
    }
}

TEST(RegistryCommand, ErrorResponsesCarryTheAgentHeaders) {
    UseFetcher use(exampleRegistry());
    auto cfg = config();
    struct Case {
        const char* what;
        protocol::Request req;
        std::string error, id;
    } cases[] = {
        {"blank input", request("", std::nullopt, "7"), "ErrTaskInputIsBlank", "7"},
        {"no transaction id", request("", std::nullopt, std::nullopt), "ErrTaskInputIsBlank", ""},
        {"unreadable body", request(std::nullopt, std::nullopt, "9"), "read: broken pipe", "9"},
    };
    // request() can only build bodies from text, so the failing one is put in afterwards. The
    // index must keep pointing at the "unreadable body" case.
    cases[2].req.Body = std::make_shared<FailingBody>();
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = handler::newCommand(&cfg)->Handle(c.req);
        EXPECT_EQ(got.error.Message(), c.error);
        ASSERT_TRUE(got.response);
        auto& h = got.response->Headers;
        EXPECT_EQ(got.response->Status, 500);
        EXPECT_EQ(h.GetKeyValue("Content-Type"), "text/json");
        // A failed answer goes to /errors, not to the data path that config() sets. Its content
        // type stays text/json although the body is the bare error text.
        EXPECT_EQ(h.GetKeyValue("Halvex-Plugin-Broker-Path"), "/errors");
        EXPECT_EQ(h.GetKeyValue("Halvex-Plugin-Persist-Data"), "true");
        // With no id in the request, both this header and TransactionID read as empty.
        EXPECT_EQ(h.GetKeyValue("X-Request-Id"), c.id);
        EXPECT_EQ(got.response->TransactionID, c.id);
        EXPECT_EQ(bodyOf(*got.response), c.error);
    }
}

TEST(RegistryCommand, KeyFoundButValuesUnreadableIsReportedNotFailed) {
    UseFetcher use(std::make_shared<OpenFails>());
    auto cfg = config();
    // With no data path the header has to be left out altogether. The test asks Has() for that,
    // because GetKeyValue gives "" for an absent and for an empty header alike.
    cfg.AgentPath.Data = "";
    auto req = request(R"([{"root":"HKEY_USERS","key":"S-1","values":["a","b"]},{"root":"HKEY_USERS","key":"S-2"}])",
                       std::nullopt, std::nullopt);
    auto got = handler::newCommand(&cfg)->Handle(req);
    // The reader's "Access is denied." must not surface as a failure: the key was found, so the
    // entry says that it exists and only its values do not.
    ASSERT_FALSE(got.error) << got.error.Message();
    EXPECT_FALSE(got.response->Headers.Has("Halvex-Plugin-Broker-Path"));
    EXPECT_EQ(got.response->Headers.GetKeyValue("X-Request-Id"), "");
    EXPECT_EQ(withoutTimes(bodyOf(*got.response)),
              R"([{"path":"HKEY_USERS\\S-1","exist":true,"timestamp":T,"values":[{"name":"a","exist":false},{"name":"b","exist":false}]},)"
              R"({"path":"HKEY_USERS\\S-2","exist":true,"timestamp":T}])");
}

TEST(RegistryCommand, MockReportsItsStoredValueNames) {
    UseFetcher use(model::RegMock);
    auto cfg = config();
    auto req = request(R"([{"root":"HKEY_LOCAL_MACHINE","key":"test1/path1/subpath1","values":["name11","other"]},)"
                       R"({"root":"HKEY_LOCAL_MACHINE","key":"test1\\path1\\subpath1","values":["name1"]},)"
                       R"({"root":"HKEY_USERS","key":"test4"}])",
                       std::nullopt);
    auto got = handler::newCommand(&cfg)->Handle(req);
    ASSERT_FALSE(got.error) << got.error.Message();
    // The mock answers with the names it has stored, not with those asked for: "other" disappears
    // and "name1" turns up unasked, both stored names without data. It also knows the key only in
    // its slash form, so the backslash spelling is missing here, while the export reader accepts
    // either.
    EXPECT_EQ(withoutTimes(bodyOf(*got.response)),
              R"([{"path":"HKEY_LOCAL_MACHINE\\test1/path1/subpath1","exist":true,"timestamp":T,"values":[)"
              R"({"name":"name11","exist":true},{"name":"name1","exist":true}]},)"
              R"({"path":"HKEY_LOCAL_MACHINE\\test1\\path1\\subpath1","exist":false,"timestamp":T,"values":[{"name":"name1","exist":false}]},)"
              R"({"path":"HKEY_USERS\\test4","exist":true,"timestamp":T}])");
}

// Key names may hold slashes (HKEY_CLASSES_ROOT\MIME\Database\Content Type\text/plain): a key that slashes as
// separators do not name is tried as written, with backslashes alone between levels, in every reader.
TEST(RegistryCommand, KeyNamesWithSlashesAreFoundAsWritten) {
    // The keys are written as JSON text, with doubled backslashes, because they are pasted into
    // both the request and the expected answer. The data tells which key was hit: "levels" is c
    // below b, "name" is a key whose own name holds the slash. B/C finds "levels" too, so case
    // does not matter. Software/RegscoutSlash/text/plain fails both ways, as four levels and as
    // one single name.
    struct Case { const char *key, *answer; } cases[] = {
        {R"(Software\\RegscoutSlash\\text/plain)", R"(true,"timestamp":T,"values":[{"name":"v","data":"text/plain","exist":true}])"},
        {"Software/RegscoutSlash/A/b/c", R"(true,"timestamp":T,"values":[{"name":"v","data":"levels","exist":true}])"},
        // Both forms name a key: the levels come first, as they always did.
        {R"(Software\\RegscoutSlash\\A\\b/c)", R"(true,"timestamp":T,"values":[{"name":"v","data":"levels","exist":true}])"},
        {R"(Software\\RegscoutSlash\\A\\B/C)", R"(true,"timestamp":T,"values":[{"name":"v","data":"levels","exist":true}])"},
        {R"(Software\\RegscoutSlash\\A\\b/d)", R"(false,"timestamp":T,"values":[{"name":"v","exist":false}])"},
        // Slashes either separate every level or none.
        {"Software/RegscoutSlash/text/plain", R"(false,"timestamp":T,"values":[{"name":"v","exist":false}])"},
        {R"(Software\\RegscoutSlash\\X/Y)", R"(true,"timestamp":T,"values":[{"name":"v","data":"name","exist":true}])"},
    };
    std::string body = "[", want = "[";
    for (auto& c : cases) {
        // The size is 1 while only the bracket is there, so the comma starts with the second
        // entry. All cases travel in one request, and the answers must keep its order.
        body += std::string(body.size() > 1 ? "," : "") + R"({"root":"HKEY_CURRENT_USER","key":")" + c.key + R"(","values":["v"]})";
        want += std::string(want.size() > 1 ? "," : "") + R"({"path":"HKEY_CURRENT_USER\\)" + c.key + R"(","exist":)" + c.answer + "}";
    }
    body += "]";
    want += "]";

    // Makes the raw bytes of a registry string: UTF-16LE with a closing zero unit, so "v" becomes
    // 76 00 00 00. The high byte is fixed at zero, so this works for ASCII only.
    auto sz = [](const std::string& ascii) {
        std::string out;
        for (char c : ascii + '\0') out += {c, '\0'};
        return out;
    };
    // Each reader gets the same keys from its own source, and every one of them must give the same
    // answer to the one request.
    std::vector<std::pair<std::string, std::shared_ptr<model::RegistryFetcher>>> readers;
    readers.emplace_back("export", *regfile::ReadExport("Windows Registry Editor Version 5.00\n"
                                                        "[HKEY_CURRENT_USER\\Software\\RegscoutSlash\\text/plain]\n\"v\"=\"text/plain\"\n"
                                                        "[HKEY_CURRENT_USER\\Software\\RegscoutSlash\\A\\b\\c]\n\"v\"=\"levels\"\n"
                                                        "[HKEY_CURRENT_USER\\Software\\RegscoutSlash\\A\\b/c]\n\"v\"=\"name\"\n"
                                                        "[HKEY_CURRENT_USER\\Software\\RegscoutSlash\\X/Y]\n\"v\"=\"name\"\n",
                                                        "slash.reg"));
    // Declared outside the block so that the hive file stays on disk while the requests below run.
    testsupport::TempDir dir;
    {
        const std::string path = (dir.path() / "slash.hive").string();
        // Key A holds both b with a child c and a sibling named "b/c", the pair that shows which
        // reading of the slash comes first.
        testsupport::HiveKeyContent a{"A", {}, {{"b", {}, {{"c", {{"v", 1, sz("levels")}}, {}}}}, {"b/c", {{"v", 1, sz("name")}}, {}}}};
        ASSERT_EQ(testsupport::WriteHive(path, {"", {}, {{"text/plain", {{"v", 1, sz("text/plain")}}, {}}, a,
                                                         {"X/Y", {{"v", 1, sz("name")}}, {}}}}), "");
        // The hive's unnamed top key is placed at this path, so its children line up with the full
        // paths in the export. WriteHive above signals success with an empty text.
        auto hive = hivefile::LoadHive(path, "HKEY_CURRENT_USER\\Software\\RegscoutSlash");
        ASSERT_TRUE(hive) << hive.error().Message();
        readers.emplace_back("hive", *hive);
    }
    const uint32_t hkcu = 0x80000001;
    // The live reader takes part only where a real registry exists. The keys are written under the
    // current user first, since it reads whatever is there.
    if (platform::registry::Available()) {
        for (const char* key : {"text/plain", "A\\b\\c", "A\\b/c", "X/Y"}) {
            std::string data = std::string(key) == "text/plain" ? "text/plain" : std::string(key) == "A\\b\\c" ? "levels" : "name";
            ASSERT_EQ(testsupport::SetRegistryValue(hkcu, std::string("Software\\RegscoutSlash\\") + key, "v", 1, sz(data)), "");
        }
        readers.emplace_back("live", std::make_shared<winreg::Registry>());
    }
    for (auto& [name, reader] : readers) {
        SCOPED_TRACE(name);
        // Lives for one round of the loop, so the global is emptied before the next reader goes
        // in.
        UseFetcher use(reader);
        auto cfg = config();
        auto req = request(body, std::nullopt);
        auto got = handler::newCommand(&cfg)->Handle(req);
        ASSERT_FALSE(got.error) << got.error.Message();
        EXPECT_EQ(withoutTimes(bodyOf(*got.response)), want);
    }
    // The keys above went into the user's real registry, so the whole tree is taken out again, and
    // a failed removal fails the test.
    if (platform::registry::Available()) {
        EXPECT_EQ(testsupport::DeleteRegistryTree(hkcu, "Software\\RegscoutSlash"), "");
    }
}

TEST(RegistryCommand, RefusesToRunWithoutAReader) {
    // The reader is a global that other tests set, so it is emptied here rather than assumed to be
    // empty.
    handler::RegFetcher.reset();
    auto cfg = config();
    // An empty list is valid input that a command with a reader answers with "[]", so the error
    // can only come from the missing reader.
    auto req = request("[]", std::nullopt);
    auto got = handler::newCommand(&cfg)->Handle(req);
    EXPECT_EQ(got.error.Message(), "ErrRegistryReaderNotSet");
}
