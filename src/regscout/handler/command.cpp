// The registry command's request handling and responses.
#include "regscout/handler/command.h"

#include <chrono>
#include <set>

#include "common/base64.h"
#include "common/jsontext.h"

namespace regscout::handler {
namespace {

// The least a record takes in the answer: {"path":"","exist":false,"timestamp":"2019-03-04T05:06:07Z"}.
constexpr size_t leastRecordBytes = 60;

// The form of entry that names an existing key: entry itself, else, when its key holds slashes, the key as
// written (key names may hold slashes, as "text/plain" does), kept in asWritten; null when neither exists.
const model::RegEntry* existingForm(model::RegistryFetcher& fetcher, const model::RegEntry& entry, bool is64,
                                    model::RegEntry& asWritten) {
    if (fetcher.IsKeyExists(entry, is64)) return &entry;
    if (entry.Key.find('/') == std::string::npos) return nullptr;
    asWritten = entry;
    asWritten.KeepSlashes = true;
    return fetcher.IsKeyExists(asWritten, is64) ? &asWritten : nullptr;
}

}  // namespace

std::shared_ptr<model::RegistryFetcher> RegFetcher;

Command::Command(const model::RegistryPluginConfig* config)
    : cfg(config), logger(logging::GetLoggerFactory().Get()) {}

std::shared_ptr<Command> newCommand(const model::RegistryPluginConfig* cfg) { return std::make_shared<Command>(cfg); }

protocol::HandleResult Command::Handle(protocol::Request& request) {
    transactionID = request.Headers.GetKeyValue("X-Request-Id");
    auto input = extractTaskInput(request);
    if (!input) return errorResponse(input.error());
    if (input->empty()) return errorResponse(common::Error("ErrTaskInputIsBlank"));
    logger->Infof("received request body: %s", *input);
    const size_t inputBytes = input->size();
    auto entries = parseTaskInput(std::move(*input));
    if (!entries) return errorResponse(entries.error());
    if (!RegFetcher) return errorResponse(common::Error("ErrRegistryReaderNotSet"));

    bool is64 = RegFetcher->Is64BitWindows();
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    auto now = std::make_shared<const common::UnixNanos>(common::UnixNanos{static_cast<int64_t>(nanos.count())});
    // Each record goes into the answer as soon as it is made: only the answer's text grows with the list.
    common::JsonListText json(entries->size(), leastRecordBytes, inputBytes);
    common::Status encoded;
    entries->ForEach([&](const model::RegEntry& entry) {
        if (!encoded) return;
        json.Add([&](std::string& out) { encoded = registry::AppendDataJson(out, lookup(entry, is64, now)); });
    });
    if (!encoded) return errorResponse(encoded.error());
    if (common::Error fault = RegFetcher->SourceFault()) return errorResponse(fault);
    return makeResponse(std::move(json).Take());
}

registry::Data Command::lookup(const model::RegEntry& entry, bool is64,
                               const std::shared_ptr<const common::UnixNanos>& now) {
    registry::Data data{entry.FullPath(), false, now, {}};
    model::RegEntry asWritten;
    const model::RegEntry* opened = existingForm(*RegFetcher, entry, is64, asWritten);
    if (!opened) {
        for (const std::string& name : entry.Values) data.Values.push_back({name, "", false});
        return data;
    }
    data.Exist = true;
    if (entry.Values.empty()) return data;
    model::FetchResult fetched = RegFetcher->FetchKVs(*opened, is64);
    if (fetched.error) {
        logger->Errorf("values for key: \"%s\" were not retrieved due to an error: %s", data.Path, fetched.error);
    }
    // The values come in the order their names were first requested, then any others the reader gave.
    std::set<std::string> listed;
    for (const std::string& name : entry.Values) {
        if (!listed.insert(name).second) continue;
        auto it = fetched.values.find(name);
        if (it != fetched.values.end()) data.Values.push_back(it->second);
    }
    for (const auto& [name, value] : fetched.values) {
        if (!listed.contains(name)) data.Values.push_back(value);
    }
    return data;
}

common::Result<std::string> Command::extractTaskInput(protocol::Request& request) {
    if (request.Headers.Has("Halvex-Plugin-Task-Input")) return request.Headers.GetKeyValue("Halvex-Plugin-Task-Input");
    if (!request.Body) return std::string();
    auto body = common::ReadAll(*request.Body);
    if (!body) {
        logger->Errorf("error reading task input %s", body.error());
        return common::Fail(body.error());
    }
    return std::move(*body);
}

common::Result<EntryList> Command::parseTaskInput(std::string text) {
    std::optional<std::string> decoded = common::Base64Decode(text);
    if (!decoded) {
        auto entries = DecodeEntryList(std::move(text));
        if (!entries) {
            logger->Errorf("error occurred while unmarshaling registry entries from plain task input: %s",
                           entries.error());
        }
        return entries;
    }
    text = std::string();  // the decoded text is all that is read from here on
    auto entries = DecodeEntryList(std::move(*decoded));
    if (!entries) {
        logger->Errorf("error occurred while unmarshaling registry entries from decoded task input: %s",
                       entries.error());
    }
    return entries;
}

protocol::HandleResult Command::makeResponse(std::string json) {
    auto response = std::make_unique<protocol::Response>();
    response->Status = 200;
    response->Headers.SetKeyValue("Content-Type", "text/json");
    if (!cfg->AgentPath.Data.empty()) response->Headers.SetKeyValue("Halvex-Plugin-Broker-Path", cfg->AgentPath.Data);
    response->Headers.SetKeyValue("Halvex-Plugin-Persist-Data", "true");
    response->Headers.SetKeyValue("X-Request-Id", transactionID);
    response->TransactionID = transactionID;
    logger->LogWithTransactionf(logging::DEBUG, transactionID, "send response for /command: %s", json);
    response->Body = std::make_shared<common::StringReader>(std::move(json));
    return {std::move(response), {}};
}

protocol::HandleResult Command::errorResponse(const common::Error& error) {
    auto response = std::make_unique<protocol::Response>();
    response->Status = 500;
    response->Body = std::make_shared<common::StringReader>(error.Message());
    response->Headers.SetKeyValue("Content-Type", "text/json");
    response->Headers.SetKeyValue("Halvex-Plugin-Broker-Path", "/errors");
    response->Headers.SetKeyValue("Halvex-Plugin-Persist-Data", "true");
    response->Headers.SetKeyValue("X-Request-Id", transactionID);
    response->TransactionID = transactionID;
    return {std::move(response), error};
}

}  // namespace regscout::handler
