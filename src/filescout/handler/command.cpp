// Task input, the per-path loop and the command's responses.
#include "filescout/handler/command.h"

#include "common/base64.h"
#include "common/jsontext.h"
#include "common/plugin/boundedwork.h"
#include "filescout/handler/gatherwork.h"
#include "platform/sysname.h"

namespace filescout::handler {
namespace {

using apimodel::filesystem::Entry;

// The least an entry takes in the answer: {"path":"","exists":false,"platform":"windows"}.
constexpr size_t leastEntryBytes = 48;

}  // namespace

// The command keeps the bare pointer, so the configuration must outlive it. Null is allowed:
// Handle and makeResponse both test for it before reading a setting.
std::shared_ptr<Command> newCommand(const model::FileSystemPluginConfig* cfg) {
    auto c = std::make_shared<Command>();
    c->cfg = cfg;
    c->logger = logging::GetLoggerFactory().Get();
    return c;
}

protocol::HandleResult Command::Handle(protocol::Request& request) {
    // Set before anything can fail, because both kinds of response read it. Each call overwrites
    // the member, so calls on one Command must not overlap.
    transactionID = request.Headers.GetKeyValue("X-Request-Id");
    common::Result<std::string> input = extractTaskInput(request);
    if (!input) return errorResponse(input.error());
    // Blank input is an error, unlike an input that parses to a list without paths, which gets a
    // successful answer below.
    if (input->empty()) return errorResponse(common::Error("ErrTaskInputIsBlank"));
    logger->Infof("received request body: %s", *input);
    // Measured now, since the text is moved into the parser on the next line.
    const size_t inputBytes = input->size();
    common::Result<PathList> paths = parseTaskInput(std::move(*input));
    if (!paths) return errorResponse(paths.error());

    // Each entry goes into the answer as soon as it is made: only the answer's text grows with the list.
    const std::string platformName = platform::SystemName();
    // A list without paths is answered with JSON null, not with "[]", and no work is started for
    // it.
    if (paths->size() == 0) return makeResponse("null");
    // Without a configuration the limit is parsed from "30s".
    const plugin::WorkLimit limit = plugin::ParseWorkLimit(cfg ? cfg->WorkTimeout : std::string("30s"), *logger,
                                                           "Error while parsing work timeout %s:");
    common::JsonListText json(paths->size(), leastEntryBytes, inputBytes);
    // Finished items join the answer as they arrive. The loop further down relies on them standing
    // for the first work.done paths, in the list's order.
    const plugin::WorkResult work = plugin::RunItems(GatherWork, logger, paths->Text(), limit, [&](std::string_view item) {
        json.Add([&](std::string& out) { out += item; });
    });
    if (!work.finished) {
        // What did not finish in time: as far as it is known, and why the rest is missing.
        size_t index = 0;
        // Walks the list again from its start to complete the answer. With five paths and
        // work.done at 3, indexes 0 to 2 are skipped because their entries are already in json,
        // index 3 may use the partial entry, and index 4 gets a bare one.
        paths->ForEach([&](std::string& path) {
            if (index < work.done) {
                ++index;
                return;
            }
            const std::string error = plugin::UnfinishedError(work, limit, index);
            logger->Errorf("gathering metadata for: %s, did not finish: %s", path, error);
            std::string text;
            // Partial text can belong only to the path that was under way, the first one after the
            // finished ones. It keeps what was gathered and gains the error as a further member.
            if (index == work.done && !work.partial.empty()) {
                text = work.partial;
                plugin::AppendErrorMember(text, error);
            } else {
                Entry entry;
                // The path is moved out of the list's reference, so this has to stay after the log
                // call above that prints it.
                entry.Path = std::move(path);
                entry.Platform = platformName;
                entry.Error = error;
                apimodel::filesystem::AppendJson(text, entry);
            }
            json.Add([&](std::string& out) { out += text; });
            ++index;
        });
    }
    return makeResponse(std::move(json).Take());
}

common::Result<std::string> Command::extractTaskInput(protocol::Request& request) {
    // A header that is present wins even when it is empty: the body is then not read, and Handle
    // answers ErrTaskInputIsBlank.
    if (const std::vector<std::string>* values = request.Headers.GetKeyValues("Halvex-Plugin-Task-Input")) {
        return values->empty() ? std::string() : values->front();
    }
    if (!request.Body) return std::string();
    common::Result<std::string> body = common::ReadAll(*request.Body);
    if (!body) {
        logger->Errorf("error reading task input %s", body.error());
        return common::Fail(body.error());
    }
    return body;
}

// Decoding decides which form the input has. Once it succeeds, a failure to parse the decoded text
// is final, and the input is not tried again as plain JSON. The text is taken by value so that it
// can be moved on into the path list without a copy.
common::Result<PathList> Command::parseTaskInput(std::string taskInput) {
    if (std::optional<std::string> decoded = common::Base64Decode(taskInput)) {
        taskInput = std::string();  // the decoded text is all that is read from here on
        common::Result<PathList> paths = DecodePaths(std::move(*decoded));
        if (!paths) {
            logger->Errorf("error occurred while unmarshaling file paths from decoded task input: %s", paths.error());
        }
        return paths;
    }
    common::Result<PathList> paths = DecodePaths(std::move(taskInput));
    if (!paths) logger->Errorf("error occurred while unmarshaling file paths from plain task input: %s", paths.error());
    return paths;
}

// Without a configuration, or with an empty agent path, broker is empty and createResponseBody
// leaves the broker header out. The text is logged first because the call after that moves it
// away.
protocol::HandleResult Command::makeResponse(std::string json) {
    std::string broker = cfg ? cfg->AgentPath.Data : std::string();
    logger->LogWithTransactionf(logging::DEBUG, transactionID, "send response for /command: %s", json);
    auto response = createResponseBody(std::move(json), broker, "true", 200, transactionID);
    return {std::move(response), common::Error()};
}

// The message is copied into the body before the error itself is moved into the result. That
// second member is what tells the caller of the failure; makeResponse fills it with an empty
// Error.
protocol::HandleResult Command::errorResponse(common::Error error) {
    auto response = createResponseBody(error.Message(), "/errors", "true", 500, transactionID);
    return {std::move(response), std::move(error)};
}

// The views are copied into strings of the response's own, so they need to last only for the call.
// The body is moved into a reader that the response holds.
std::unique_ptr<protocol::Response> createResponseBody(std::string body, std::string_view brokerPath,
                                                       std::string_view persist, protocol::ResponseStatus status,
                                                       std::string_view transactionID) {
    auto r = std::make_unique<protocol::Response>();
    r->Body = std::make_shared<common::StringReader>(std::move(body));
    r->Headers.SetKeyValue("Content-Type", "text/json");
    if (!brokerPath.empty()) r->Headers.SetKeyValue("Halvex-Plugin-Broker-Path", std::string(brokerPath));
    if (!persist.empty()) r->Headers.SetKeyValue("Halvex-Plugin-Persist-Data", std::string(persist));
    r->Headers.SetKeyValue("X-Request-Id", std::string(transactionID));
    r->Status = status;
    r->TransactionID = std::string(transactionID);
    return r;
}

}  // namespace filescout::handler
