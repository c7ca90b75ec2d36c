// The registry command: task input to a list of RegEntry, each key asked of RegFetcher, a JSON list answered.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "apimodel/registry/registry.h"
#include "base/error.h"
#include "common/logging/logger.h"
#include "common/protocol/model.h"
#include "regscout/handler/entries.h"
#include "regscout/model/config.h"
#include "regscout/model/reg.h"

namespace regscout::handler {

// The registry the command reads; installed by the shell before the first request.
extern std::shared_ptr<model::RegistryFetcher> RegFetcher;

class Command {
public:
    explicit Command(const model::RegistryPluginConfig* cfg);

    // The response to send and no error, or an error together with an error response that is not sent.
    protocol::HandleResult Handle(protocol::Request& request);

    // The header "Halvex-Plugin-Task-Input" when present (even empty), else the whole body, else empty text.
    common::Result<std::string> extractTaskInput(protocol::Request& request);
    // Base64 of the JSON array of entries when the text decodes as Base64, else the JSON array itself.
    common::Result<EntryList> parseTaskInput(std::string text);
    // The success response for the records' JSON text.
    protocol::HandleResult makeResponse(std::string json);
    protocol::HandleResult errorResponse(const common::Error& error);

private:
    const model::RegistryPluginConfig* cfg;
    logging::LoggerPtr logger;
    std::string transactionID;
};

std::shared_ptr<Command> newCommand(const model::RegistryPluginConfig* cfg);

}  // namespace regscout::handler
