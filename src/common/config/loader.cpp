// Configuration loading: defaults and environment first, then the first JSON value of the file over them.
#include "common/config/loader.h"

#include "base/ascii.h"
#include "common/jsoninput.h"
#include "common/logging/logger.h"
#include "platform/env.h"
#include "platform/readfile.h"

namespace config {
namespace {

using Json = common::JsonInput;

const char* kindName(const Json& v) {
    switch (v.type()) {
        case Json::value_t::object: return "object";
        case Json::value_t::array: return "array";
        case Json::value_t::string: return "string";
        case Json::value_t::boolean: return "bool";
        case Json::value_t::null: return "null";
        default: return "number";
    }
}

std::string joinPath(const std::vector<std::string>& path, size_t upto) {
    std::string out;
    for (size_t i = 0; i < upto; ++i) out += (i ? "." : "") + path[i];
    return out;
}

// Applies the members of one JSON object level to the leaves below prefix (depth = how much of the path matched).
common::Status applyObject(const Json& obj, std::span<const Leaf> leaves, const std::vector<std::string>& prefix) {
    size_t depth = prefix.size();
    // Members in document order, so that a later key of the same name (any case) wins, as a stream decoder would.
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        const std::string& key = it.key();
        const Json& value = it.value();
        // The name this key selects: an exact match first, else a match without regard to case.
        const std::string* selected = nullptr;
        for (const Leaf& leaf : leaves) {
            if (leaf.jsonPath.size() <= depth || !std::equal(prefix.begin(), prefix.end(), leaf.jsonPath.begin())) continue;
            const std::string& name = leaf.jsonPath[depth];
            if (name == key) { selected = &name; break; }
            if (!selected && common::EqualFold(name, key)) selected = &name;
        }
        if (!selected || value.is_null()) continue;
        std::vector<std::string> path = prefix;
        path.push_back(*selected);
        bool isLeaf = false;
        for (const Leaf& leaf : leaves) {
            if (leaf.jsonPath == path) {
                isLeaf = true;
                if (!value.is_string())
                    return common::Fail(std::string("json: cannot unmarshal ") + kindName(value) + " into field " +
                                        joinPath(path, path.size()) + " of type string");
                *leaf.target = value.get<std::string>();
            }
        }
        if (isLeaf) continue;
        if (!value.is_object())
            return common::Fail(std::string("json: cannot unmarshal ") + kindName(value) + " into field " +
                                joinPath(path, path.size()) + " of type object");
        TRY(applyObject(value, leaves, path));
    }
    return {};
}

common::Status decodeFirstValue(const std::string& text, std::span<const Leaf> leaves) {
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return common::Fail("EOF");
    Json doc;
    try {
        // One value; whatever follows it is not read (strict off). Parsed from the text itself rather than
        // through a string stream, which would set up the locale machinery on every start.
        nlohmann::detail::json_sax_dom_parser<Json> dom(doc, true);
        Json::sax_parse(text, &dom, Json::input_format_t::json, false);
    } catch (const Json::exception& e) {
        std::string what = e.what();
        if (what.find("unexpected end of input") != std::string::npos) return common::Fail("unexpected EOF");
        size_t cut = what.find("] ");
        return common::Fail(cut == std::string::npos ? what : what.substr(cut + 2));
    }
    if (doc.is_null()) return {};
    if (!doc.is_object())
        return common::Fail(std::string("json: cannot unmarshal ") + kindName(doc) + " into configuration of type object");
    return applyObject(doc, leaves, {});
}

}  // namespace

std::vector<std::string> ComposedEnvNames(const std::string& prefix, const std::string& outerField,
                                          const std::string& declared) {
    std::string composed = prefix + "_" + (outerField.empty() ? "" : common::AsciiUpper(outerField) + "_") + declared;
    return {composed, declared};
}

std::string FieldEnvName(const std::string& prefix, const std::string& field) { return prefix + "_" + common::AsciiUpper(field); }

common::Status ReadConfigFromJSON(const std::string& path, std::span<const Leaf> leaves) {
    // Taken before logging is set up, this logger drops everything; the lines matter to other users.
    logging::LoggerPtr logger = logging::GetLoggerFactory().Get();
    logger->Debugf("Looking for JSON config file (%s)", path);
    for (const Leaf& leaf : leaves) {
        std::optional<std::string> value;
        for (const std::string& name : leaf.envNames) {
            value = platform::LookupEnv(name);
            if (value) break;
        }
        if (!value) value = leaf.defaultValue;
        *leaf.target = value.value_or(std::string());
    }
    auto text = platform::ReadWholeFile(CleanPath(path));
    if (!text) {
        logger->Errorf("Reading configuration from JSON (%s) failed: %s", path, text.error());
        return common::Fail(text.error());
    }
    if (auto decoded = decodeFirstValue(*text, leaves); !decoded) {
        logger->Errorf("Reading configuration from JSON (%s) failed: %s", path, decoded.error());
        return decoded;
    }
    logger->Debugf("Configuration has been read from JSON (%s) successfully", path);
    return {};
}

}  // namespace config
