// The registry command's request handling and responses.
#include "regscout/handler/command.h"

#include <chrono>

#include "common/base64.h"
#include "common/jsontext.h"
#include "common/plugin/boundedwork.h"
#include "regscout/handler/lookupwork.h"

namespace regscout::handler {
namespace {

// The least a record takes in the answer: {"path":"","exist":false,"timestamp":"2019-03-04T05:06:07Z"}.
constexpr size_t leastRecordBytes = 60;

}  // namespace

// While this is null, Handle answers each request that parses with ErrRegistryReaderNotSet.
std::shared_ptr<model::RegistryFetcher> RegFetcher;

// Only the pointer to the configuration is kept, and Handle and makeResponse read through it, so
// the configuration must outlive the command.
Command::Command(const model::RegistryPluginConfig* config)
    : cfg(config), logger(logging::GetLoggerFactory().Get()) {}

std::shared_ptr<Command> newCommand(const model::RegistryPluginConfig* cfg) { return std::make_shared<Command>(cfg); }

// Runs a request from input to answer: extract the text, parse it into entries, look them up under
// the time limit, then fill in whatever did not finish. A failure of the request as a whole leaves
// through errorResponse, while running out of time still gives a success response with one record
// for each entry.
protocol::HandleResult Command::Handle(protocol::Request& request) {
    // Set before the first return, because both makeResponse and errorResponse read the id from
    // this member.
    transactionID = request.Headers.GetKeyValue("X-Request-Id");
    auto input = extractTaskInput(request);
    if (!input) return errorResponse(input.error());
    if (input->empty()) return errorResponse(common::Error("ErrTaskInputIsBlank"));
    logger->Infof("received request body: %s", *input);
    // Taken now because the text is moved away on the next line; it later helps to size the
    // answer.
    const size_t inputBytes = input->size();
    auto entries = parseTaskInput(std::move(*input));
    if (!entries) return errorResponse(entries.error());
    if (!RegFetcher) return errorResponse(common::Error("ErrRegistryReaderNotSet"));

    bool is64 = RegFetcher->Is64BitWindows();
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // One time stamp serves the whole request: the lookups receive it in their task, and the
    // records made below for unfinished entries share it.
    auto now = std::make_shared<const common::UnixNanos>(common::UnixNanos{static_cast<int64_t>(nanos.count())});
    plugin::WorkLimit limit = plugin::ParseWorkLimit(cfg->WorkTimeout, *logger, "error while parsing work timeout %s:");
    limit.source = "the registry";
    // Each record goes into the answer as soon as it is made: only the answer's text grows with the list.
    common::JsonListText json(entries->size(), leastRecordBytes, inputBytes);
    // The time, the bitness and the entries' JSON are handed to the work as one task text.
    // Finished records come back through the callback and are appended to the answer as they
    // stand.
    const plugin::WorkResult work =
        plugin::RunItems(LookupWork, logger, LookupTask(now->ns, is64, entries->Text()), limit,
                         [&](std::string_view record) { json.Add([&](std::string& out) { out += record; }); });
    // A fault discards the whole answer, including the records already added to it.
    if (work.fault) return errorResponse(work.fault);
    // The reader's own verdict on what it read, once it has read everything.
    if (work.finished) {
        if (common::Error fault = RegFetcher->SourceFault()) return errorResponse(fault);
    }
    if (!work.finished) {
        // What did not finish in time: as far as it is known, and why the rest is missing.
        size_t index = 0;
        // Goes through the entries again in the same order to complete the list. With 5 entries
        // and work.done at 2, entries 0 and 1 are skipped because their records are already in the
        // answer, entry 2 may use the partial record, and entries 3 and 4 get bare ones.
        entries->ForEach([&](const model::RegEntry& entry) {
            if (index < work.done) {
                ++index;
                return;
            }
            const std::string error = plugin::UnfinishedError(work, limit, index);
            logger->Errorf("looking up key: \"%s\" did not finish: %s", entry.FullPath(), error);
            std::string text;
            // The partial record belongs to the entry that was being looked up when time ran out,
            // the one at index work.done, and to no other. It keeps what was found and gains the
            // error.
            if (index == work.done && !work.partial.empty()) {
                text = work.partial;
                plugin::AppendErrorMember(text, error);
            } else {
                // Here "exist" is false only because the lookup never completed; the error member
                // tells this apart from a key that was looked up and is missing.
                registry::Data data{entry.FullPath(), false, now, {}};
                data.Error = error;
                (void)registry::AppendDataJson(text, data);  // the time stamp is now's: within range
            }
            json.Add([&](std::string& out) { out += text; });
            ++index;
        });
    }
    return makeResponse(std::move(json).Take());
}

// The presence of the header decides, not its content: an empty header wins over a filled body,
// and Handle then answers ErrTaskInputIsBlank.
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

// Base64 is tried first. A plain JSON array cannot pass for it, since "[" is not in the Base64
// alphabet, so it fails to decode and is parsed as it came. The two branches differ only in the
// text they parse and in the log message; the error itself goes back to Handle.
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
    // Without a configured path the header is left out rather than sent empty.
    if (!cfg->AgentPath.Data.empty()) response->Headers.SetKeyValue("Halvex-Plugin-Broker-Path", cfg->AgentPath.Data);
    response->Headers.SetKeyValue("Halvex-Plugin-Persist-Data", "true");
    response->Headers.SetKeyValue("X-Request-Id", transactionID);
    response->TransactionID = transactionID;
    // Must come before the next statement, which moves the text into the body.
    logger->LogWithTransactionf(logging::DEBUG, transactionID, "send response for /command: %s", json);
    response->Body = std::make_shared<common::StringReader>(std::move(json));
    return {std::move(response), {}};
}

// The error travels twice: its message as the body of the 500 response, and the error itself
// beside the response, where makeResponse leaves that place empty.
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
