// The filesystem command: task input from header or body, its decoding, the failures and the responses.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "filescout/handler/command.h"
#include "filescout/handler/handler.h"
#include "filescout_capture_logger.h"
#include "platform/sysname.h"
#include "support/env.h"
#include "support/tempdir.h"

namespace {

using filescout::handler::Command;
using filescouttest::CaptureLogger;

// Sends requests to the command handler and checks all that comes back: error, status, headers,
// body and log lines. Input describes where the task input sits, and Harness turns it into a
// request and calls Handle with a configuration and capturing logger of its own. The table tests
// build a new Harness for each case, so log counts start from zero. The last test goes through a
// registered route instead, to show that the configuration reaches the handler that way too.
struct FailingReader final : common::Reader {
    common::Result<size_t> Read(std::span<char>) override { return common::Fail("read failed: broken pipe"); }
};

struct Input {
    // The defaults let a table row stop early: {std::nullopt, ""} is an empty body without a
    // header, while a row holding one vector is a header without a body.
    Input(std::optional<std::vector<std::string>> h = std::nullopt, std::optional<std::string> b = std::nullopt,
          bool failing = false)
        : header(std::move(h)), body(std::move(b)), failingBody(failing) {}
    std::optional<std::vector<std::string>> header;  // values of "Halvex-Plugin-Task-Input"; none: no header
    std::optional<std::string> body;                 // none: the request has no body
    bool failingBody = false;
};

struct Harness {
    filescout::model::FileSystemPluginConfig cfg;
    std::shared_ptr<CaptureLogger> log = std::make_shared<CaptureLogger>();
    Command command;

    Harness() {
        cfg.PluginPath.Command = "/filesystem/command";
        cfg.AgentPath.Data = "/filesystem";
        // The command points at this object's own cfg, so a Harness must not be copied or moved:
        // the pointer would still lead to the old one. A test may change cfg after construction
        // and before handle.
        command.cfg = &cfg;
        command.logger = log;
    }

    protocol::HandleResult handle(const Input& in, std::vector<std::string> requestIds = {"tx-7"}) {
        protocol::Request r;
        r.Path = "/filesystem/command";
        // An empty list sends no request id header at all, which differs from a header with an
        // empty value.
        if (!requestIds.empty()) r.Headers.SetKeyValues("X-Request-Id", requestIds);
        // An optional holding an empty vector still sets the header, only without values; the
        // failure table relies on that difference.
        if (in.header) r.Headers.SetKeyValues("Halvex-Plugin-Task-Input", *in.header);
        // The failing reader takes precedence over any body text. With neither, r.Body stays
        // unset, which is the "no body" case.
        if (in.failingBody) r.Body = std::make_shared<FailingReader>();
        else if (in.body) r.Body = std::make_shared<common::StringReader>(*in.body);
        return command.Handle(r);
    }
};

std::string bodyOf(const protocol::Response& r) {
    EXPECT_TRUE(r.Body);
    // EXPECT_TRUE does not stop the function, so the pointer is tested again before it is
    // followed. A failed read becomes a text that no case expects.
    return r.Body ? common::ReadAll(*r.Body).value_or("<unreadable>") : "";
}

// Gives every name exactly one value. Comparing whole maps then also catches a header too many or
// a second value.
protocol::Headers::Map headersOf(std::initializer_list<std::pair<const char*, const char*>> list) {
    protocol::Headers::Map m;
    for (auto& [k, v] : list) m[k] = {v};
    return m;
}

TEST(FilescoutCommand, FailuresGiveTheErrorWithAnErrorShapedResponse) {
    // The two prefixes show which reading of the input was chosen: the first for input that
    // decoded as base64, the second for input taken as it came.
    const std::string decodedLog = "error occurred while unmarshaling file paths from decoded task input: ";
    const std::string plainLog = "error occurred while unmarshaling file paths from plain task input: ";
    struct Case {
        const char* name;
        Input input;
        std::optional<std::string> error;  // exact text, where it is ours
        std::string errorLog;              // the ERROR line before the error's text; empty: none
    };
    // Offsets count bytes from 0 in the JSON text, after any base64 decoding. In ["a"] x the stray
    // x is byte 6. "Ending at" names the last byte of the token: in ["a" "b"] the second string
    // closes at byte 7. Input of spaces only is not blank; it goes to the parser and fails there.
    // W10 lacks its closing "=", so it is read as plain text and fails at the W.
    const Case cases[] = {
        {"empty header beats a good body", {std::vector<std::string>{""}, "[\"x\"]"}, "ErrTaskInputIsBlank", ""},
        {"header without values", {std::vector<std::string>{}, "[\"x\"]"}, "ErrTaskInputIsBlank", ""},
        {"empty body", {std::nullopt, ""}, "ErrTaskInputIsBlank", ""},
        {"no body", {std::nullopt, std::nullopt}, "ErrTaskInputIsBlank", ""},
        {"body read fails", {std::nullopt, std::nullopt, true}, "read failed: broken pipe", "error reading task input "},
        // "null" is valid base64; its bytes are not JSON, and the plain form is then not tried.
        {"null", {std::vector<std::string>{"null"}, std::nullopt}, "invalid character 0x9e looking for beginning of value (offset 0)", decodedLog},
        {"base64 of an object", {std::vector<std::string>{common::Base64Encode("{}")}}, "task input is not a JSON array of paths (found object)", decodedLog},
        {"base64 of a cut list", {std::vector<std::string>{common::Base64Encode("[\"a\"")}}, "unexpected end of JSON input", decodedLog},
        {"object", {std::nullopt, "{}"}, "task input is not a JSON array of paths (found object)", plainLog},
        {"string", {std::nullopt, "\"C:\\\\x\""}, "task input is not a JSON array of paths (found string)", plainLog},
        {"number element", {std::nullopt, "[\"a\",1]"}, "task input element 1 is not a path (found number)", plainLog},
        {"nested list", {std::nullopt, "[[\"a\"]]"}, "task input element 0 is not a path (found array)", plainLog},
        {"text after the list", {std::nullopt, "[\"a\"] x"}, "invalid character 'x' looking for beginning of value (offset 6)", plainLog},
        {"two lists", {std::nullopt, "[][]"}, "unexpected '[' after top-level value at offset 2", plainLog},
        {"bare path", {std::vector<std::string>{"C:\\Windows"}}, "invalid character 'C' looking for beginning of value (offset 0)", plainLog},
        {"spaces", {std::nullopt, "   "}, "unexpected end of JSON input", plainLog},
        {"base64 without fill", {std::nullopt, "W10"}, "invalid character 'W' looking for beginning of value (offset 0)", plainLog},
        {"not UTF-8", {std::nullopt, "[\"\xff\"]"}, "invalid UTF-8 byte 0xff in string literal (offset 2)", plainLog},
        {"deeply nested", {std::nullopt, std::string(200000, '[') + std::string(200000, ']')}, "task input element 0 is not a path (found array)", plainLog},
        {"two elements after a string", {std::nullopt, "[\"a\" \"b\"]"}, "unexpected string literal ending at offset 7", plainLog},
        {"control byte in a path", {std::nullopt, "[\"a\nb\"]"}, "invalid character '\\n' in string literal (offset 3)", plainLog},
        {"bad escape", {std::nullopt, "[\"a\\qb\"]"}, "invalid character 'q' in string escape code (offset 4)", plainLog},
        {"bad unicode escape", {std::nullopt, "[\"\\u12g4\"]"}, "invalid character 'g' in \\u hexadecimal character escape (offset 6)", plainLog},
        {"lone surrogate", {std::nullopt, "[\"\\ud800x\"]"}, "invalid surrogate pair in \\u escape (offset 8)", plainLog},
        {"cut number", {std::nullopt, "[1.]"}, "invalid character ']' in numeric literal (offset 3)", plainLog},
        {"cut literal", {std::nullopt, "[nul]"}, "invalid character ']' in literal (offset 4)", plainLog},
        {"huge number", {std::nullopt, "[1e999]"}, "number out of range ending at offset 5", plainLog},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        auto [response, error] = h.handle(c.input);
        // ASSERT leaves the whole test, so the cases after a failing one are not run; the trace
        // above names the case.
        ASSERT_TRUE(error);
        // A case without an expected text compares the message with itself, so only the check for
        // a non-empty message counts there.
        EXPECT_EQ(error.Message(), c.error.value_or(error.Message()));
        EXPECT_FALSE(error.Message().empty());
        ASSERT_TRUE(response);
        EXPECT_EQ(response->Status, 500);
        EXPECT_EQ(response->TransactionID, "tx-7");
        // Failures go to the fixed path "/errors", not to the "/filesystem" set in the Harness,
        // and the request id is sent back.
        EXPECT_EQ(response->Headers.Entries(), headersOf({{"Content-Type", "text/json"},
                                                           {"Halvex-Plugin-Broker-Path", "/errors"},
                                                           {"Halvex-Plugin-Persist-Data", "true"},
                                                           {"X-Request-Id", "tx-7"}}));
        // The body is the bare error text, although the content type says JSON.
        EXPECT_EQ(bodyOf(*response), error.Message());
        auto errors = h.log->At(logging::ERROR);
        if (c.errorLog.empty()) {
            EXPECT_TRUE(errors.empty());
        } else {
            // Must stop the test on a mismatch, since errors[0] would otherwise read past an empty
            // vector.
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0], c.errorLog + error.Message());
        }
        // The task input is logged as received once it is known not to be empty.
        bool received = c.error != "ErrTaskInputIsBlank" && !c.input.failingBody;
        // A failing body read counts as not received: there was no text to log.
        EXPECT_EQ(h.log->At(logging::INFO).size(), received ? 1u : 0u);
    }
}

TEST(FilescoutCommand, AcceptsEitherFormInEitherPlace) {
    // The doubled backslash puts the six-character JSON escape into the input, not a raw zero
    // byte. The parser turns it into a path of one zero character, and the null element becomes an
    // empty path.
    const std::string list = "[\"\\u0000\", null]";
    // Compared as text, so key order and the escaping of the zero character are fixed too, not
    // just the values.
    const std::string expected = "[{\"path\":\"\\u0000\",\"exists\":false,\"platform\":\"" + platform::SystemName() +
                                 "\"},{\"path\":\"\",\"exists\":false,\"platform\":\"" + platform::SystemName() + "\"}]";
    struct Case {
        const char* name;
        Input input;
        std::string body;
    };
    // Of two header values the first is used and "[]" is ignored. With a header present, the
    // failing body causes no error. Line breaks inside base64 are skipped, so "W10\r\n=" reads as
    // W10=, an empty list. An empty list is answered with null, not [].
    const Case cases[] = {
        {"plain body", {std::nullopt, list}, expected},
        {"base64 body", {std::nullopt, common::Base64Encode(list)}, expected},
        {"plain header", {std::vector<std::string>{list}}, expected},
        {"base64 header", {std::vector<std::string>{common::Base64Encode(list), "[]"}}, expected},
        {"header beats a broken body", {std::vector<std::string>{list}, std::nullopt, true}, expected},
        {"base64 with line breaks", {std::nullopt, "W10\r\n="}, "null"},
        {"empty list", {std::nullopt, "[]"}, "null"},
        {"empty list in base64", {std::vector<std::string>{"W10="}}, "null"},
        {"leading space", {std::nullopt, " [ ] "}, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        auto [response, error] = h.handle(c.input);
        ASSERT_FALSE(error) << error.Message();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->Status, 200);
        EXPECT_EQ(bodyOf(*response), c.body);
    }
}

TEST(FilescoutCommand, AnswersEveryPathInOrder) {
    testsupport::TempDir t;
    std::string file = t.Write("dir/file.txt", "0123456789");
    // Lies one level further down, so the size expected for "dir" is 10 + 90 = 100 only if
    // subdirectories are summed as well.
    t.Write("dir/sub/more.bin", std::string(90, 'm'));
    // Has to stay alive until handle returns, because the second path is expanded from this
    // variable.
    testsupport::ScopedEnv env({{"SCOUT_CMD_ROOT", t.str()}});
    std::string missing = t.str() + "/missing.txt";
    // The file appears twice to show that duplicates are answered separately and not merged;
    // nullptr becomes a JSON null.
    nlohmann::json paths = {file, "%SCOUT_CMD_ROOT%/dir", missing, file, nullptr, "NUL"};

    Harness h;
    // Two request ids are sent; the first is the one used in the response, its header and the log.
    auto [response, error] = h.handle({std::nullopt, paths.dump()}, {"first", "second"});
    ASSERT_FALSE(error) << error.Message();
    EXPECT_EQ(response->TransactionID, "first");
    EXPECT_EQ(response->Headers.Entries(), headersOf({{"Content-Type", "text/json"},
                                                       {"Halvex-Plugin-Broker-Path", "/filesystem"},
                                                       {"Halvex-Plugin-Persist-Data", "true"},
                                                       {"X-Request-Id", "first"}}));
    std::string body = bodyOf(*response);
    auto out = nlohmann::json::parse(body);
    // Stops here on a wrong count, before the fixed indexes below are used.
    ASSERT_EQ(out.size(), 6u);
    const std::string os = platform::SystemName();
    EXPECT_EQ(out[0]["path"], file);
    EXPECT_EQ(out[0]["attributes"]["sizeInBytes"], 10);
    // For a plain file the key is left out, not set to false.
    EXPECT_FALSE(out[0]["attributes"].contains("isDirectory"));
    EXPECT_EQ(out[1]["path"], "%SCOUT_CMD_ROOT%/dir");  // kept as sent, looked up expanded
    EXPECT_EQ(out[1]["attributes"]["isDirectory"], true);
    EXPECT_EQ(out[1]["attributes"]["sizeInBytes"], 100);
    // dump() quotes and escapes the path, which matters where it contains backslashes.
    EXPECT_EQ(out[2], nlohmann::json::parse("{\"path\":" + nlohmann::json(missing).dump() +
                                            ",\"exists\":false,\"platform\":\"" + os + "\"}"));
    // Reading the first entry's version resource may have moved the file's access time; all else is equal.
    out[0]["attributes"].erase("lastAccessed");
    out[3]["attributes"].erase("lastAccessed");
    EXPECT_EQ(out[3], out[0]);
    EXPECT_EQ(out[4], nlohmann::json::parse("{\"path\":\"\",\"exists\":false,\"platform\":\"" + os + "\"}"));
    // "NUL" counts as an existing entry of size 0. Its times are 1601-01-01, the zero point of
    // Windows file times, and the same is expected whatever the platform.
    EXPECT_EQ(out[5]["attributes"], nlohmann::json::parse("{\"sizeInBytes\":0,\"created\":\"1601-01-01T00:00:00Z\","
                                                          "\"lastModified\":\"1601-01-01T00:00:00Z\","
                                                          "\"lastAccessed\":\"1601-01-01T00:00:00Z\"}"));
    for (const auto& e : out) {
        EXPECT_EQ(e["platform"], os);
        // Attributes are present exactly when the entry exists.
        EXPECT_EQ(e.contains("attributes"), e["exists"].get<bool>());
    }
    // The answer is logged with the transaction; the missing paths at DEBUG.
    ASSERT_EQ(h.log->At(logging::INFO), std::vector<std::string>{"received request body: " + paths.dump()});
    // An exact count: one more DEBUG line for this request would fail the test.
    EXPECT_EQ(h.log->At(logging::DEBUG).size(), 3u);
    // The response line has to be the last record, so nothing may be logged after it.
    EXPECT_EQ(h.log->records.back().message, "send response for /command: " + body);
    EXPECT_EQ(h.log->records.back().txid, "first");
}

TEST(FilescoutCommand, TransactionIdAndBrokerPathHeaders) {
    Harness h;
    // An empty data path drops the broker header altogether, whereas a missing request id still
    // gives an X-Request-Id header with an empty value.
    h.cfg.AgentPath.Data = "";
    // The explicit {} is needed: leaving the argument out would send the default id "tx-7".
    auto [response, error] = h.handle({std::nullopt, "[]"}, {});
    ASSERT_FALSE(error);
    EXPECT_EQ(response->TransactionID, "");
    EXPECT_EQ(response->Headers.Entries(), headersOf({{"Content-Type", "text/json"},
                                                       {"Halvex-Plugin-Persist-Data", "true"},
                                                       {"X-Request-Id", ""}}));
}

// A transport that only keeps the routes it is given.
struct RouteKeeper final : protocol::Server {
    std::vector<protocol::Route> routes;
    common::Result<std::unique_ptr<protocol::Request>> ReceiveRequest() override { return common::Fail("EOF"); }
    void RegisterRoutes(std::vector<protocol::Route> r) override {
        // Appends instead of replacing, so a second registration would show in the route count.
        for (auto& x : r) routes.push_back(std::move(x));
    }
    common::Status SendResponse(protocol::Response&) override { return {}; }
    void SetReqRespStream(std::shared_ptr<common::Reader>, std::shared_ptr<common::Writer>) override {}
};

TEST(FilescoutCommand, RegistersOneRouteOnTheConfiguredPath) {
    filescout::model::FileSystemPluginConfig cfg;
    cfg.PluginPath.Command = "/custom/path";
    cfg.AgentPath.Data = "/data";
    auto keeper = std::make_shared<RouteKeeper>();
    // The server gets only the address of cfg, which must therefore outlive both the server and
    // the route called below.
    filescout::handler::FileSystemPluginServer server{keeper, &cfg, nullptr};
    server.registerRoutes();
    ASSERT_EQ(keeper->routes.size(), 1u);
    EXPECT_EQ(keeper->routes[0].Path, "/custom/path");
    protocol::Request r;
    r.Headers.SetKeyValue("X-Request-Id", "abc");
    r.Body = std::make_shared<common::StringReader>("W10=");
    // Calls the stored handler directly with no path set in the request, so "/data" in the answer
    // can only come from the configuration.
    auto [response, error] = keeper->routes[0].Handle(r);
    ASSERT_FALSE(error);
    EXPECT_EQ(response->Headers.GetKeyValue("Halvex-Plugin-Broker-Path"), "/data");
    EXPECT_EQ(response->TransactionID, "abc");
    EXPECT_EQ(bodyOf(*response), "null");
}

}  // namespace
