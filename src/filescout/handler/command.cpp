// Task input, the per-path loop and the command's responses.
#include "filescout/handler/command.h"

#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "filescout/handler/envref.h"
#include "filescout/handler/filemetadata.h"
#include "platform/sysname.h"

namespace filescout::handler {
namespace {

using apimodel::filesystem::Entry;

// A JSON array of strings, where null stands for an empty path. Nothing but the array may follow.
common::Result<std::vector<std::string>> decodePaths(std::string_view text) {
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        return common::Fail(e.what());
    }
    if (!j.is_array()) {
        return common::Fail(std::string("task input is not a JSON array of paths (found ") + j.type_name() + ")");
    }
    std::vector<std::string> paths;
    paths.reserve(j.size());
    for (size_t i = 0; i < j.size(); ++i) {
        const nlohmann::json& e = j[i];
        if (e.is_string()) {
            paths.push_back(e.get<std::string>());
        } else if (e.is_null()) {
            paths.emplace_back();
        } else {
            return common::Fail("task input element " + std::to_string(i) + " is not a path (found " +
                                e.type_name() + ")");
        }
    }
    return paths;
}

}  // namespace

std::shared_ptr<Command> newCommand(const model::FileSystemPluginConfig* cfg) {
    auto c = std::make_shared<Command>();
    c->cfg = cfg;
    c->logger = logging::GetLoggerFactory().Get();
    return c;
}

protocol::HandleResult Command::Handle(protocol::Request& request) {
    transactionID = request.Headers.GetKeyValue("X-Request-Id");
    common::Result<std::string> input = extractTaskInput(request);
    if (!input) return errorResponse(input.error());
    if (input->empty()) return errorResponse(common::Error("ErrTaskInputIsBlank"));
    logger->Infof("received request body: %s", *input);
    common::Result<std::vector<std::string>> paths = parseTaskInput(*input);
    if (!paths) return errorResponse(paths.error());

    const std::string platformName = platform::SystemName();
    std::vector<Entry> entries;
    entries.reserve(paths->size());
    for (std::string& path : *paths) {
        Entry entry;
        entry.Platform = platformName;
        std::optional<std::string> expanded = isPathWithEnvVariable(path);
        gatherFileMetaData(*logger, expanded ? *expanded : path, entry);
        entry.Path = std::move(path);
        entries.push_back(std::move(entry));
    }
    return makeResponse(entries);
}

common::Result<std::string> Command::extractTaskInput(protocol::Request& request) {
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

common::Result<std::vector<std::string>> Command::parseTaskInput(const std::string& taskInput) {
    if (std::optional<std::string> decoded = common::Base64Decode(taskInput)) {
        common::Result<std::vector<std::string>> paths = decodePaths(*decoded);
        if (!paths) {
            logger->Errorf("error occurred while unmarshaling file paths from decoded task input: %s", paths.error());
        }
        return paths;
    }
    common::Result<std::vector<std::string>> paths = decodePaths(taskInput);
    if (!paths) logger->Errorf("error occurred while unmarshaling file paths from plain task input: %s", paths.error());
    return paths;
}

protocol::HandleResult Command::makeResponse(const std::vector<Entry>& entries) {
    std::string json = apimodel::filesystem::EntriesJson(entries);
    std::string broker = cfg ? cfg->AgentPath.Data : std::string();
    auto response = createResponseBody(json, broker, "true", 200, transactionID);
    logger->LogWithTransactionf(logging::DEBUG, transactionID, "send response for /command: %s", json);
    return {std::move(response), common::Error()};
}

protocol::HandleResult Command::errorResponse(common::Error error) {
    auto response = createResponseBody(error.Message(), "/errors", "true", 500, transactionID);
    return {std::move(response), std::move(error)};
}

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
