// Decoding the task input's JSON array of registry entries.
#include "base/ascii.h"
#include "common/jsoninput.h"
#include "regscout/handler/command.h"

namespace regscout::handler {
namespace {

using Json = common::JsonInput;

common::Error typeError(const Json& value, std::string_view where, std::string_view want) {
    return common::Error("json: cannot unmarshal " + std::string(value.type_name()) + " into " + std::string(where) +
                         " of type " + std::string(want));
}

common::Status decodeText(const Json& value, std::string_view field, std::string& into) {
    if (value.is_null()) return {};
    if (!value.is_string()) return common::Fail(typeError(value, "registry entry field \"" + std::string(field) + "\"", "string"));
    into = value.get<std::string>();
    return {};
}

common::Result<model::RegEntry> decodeEntry(const Json& item) {
    model::RegEntry entry;
    if (item.is_null()) return entry;
    if (!item.is_object()) return common::Fail(typeError(item, "a registry entry", "object"));
    // Members are visited in document order, so a later key wins over an earlier one that differs in case.
    for (const auto& [name, value] : item.items()) {
        if (common::EqualFold(name, "root")) {
            TRY(decodeText(value, "root", entry.Root));
        } else if (common::EqualFold(name, "key")) {
            TRY(decodeText(value, "key", entry.Key));
        } else if (common::EqualFold(name, "values")) {
            entry.Values.clear();
            if (value.is_null()) continue;
            if (!value.is_array()) return common::Fail(typeError(value, "registry entry field \"values\"", "list of string"));
            for (const Json& v : value) {
                std::string text;
                TRY(decodeText(v, "values", text));
                entry.Values.push_back(std::move(text));
            }
        }
    }
    return entry;
}

}  // namespace

common::Result<std::vector<model::RegEntry>> DecodeEntries(std::string_view json) {
    Json doc;
    try {
        doc = Json::parse(json);
    } catch (const Json::exception& e) {
        return common::Fail(e.what());
    }
    std::vector<model::RegEntry> entries;
    if (doc.is_null()) return entries;
    if (!doc.is_array()) return common::Fail(typeError(doc, "a list of registry entries", "array"));
    for (const Json& item : doc) entries.push_back(TRY(decodeEntry(item)));
    return entries;
}

}  // namespace regscout::handler
