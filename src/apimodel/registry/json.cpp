// Byte-exact JSON of the registry result records.
#include "apimodel/registry/registry.h"

namespace registry {

void AppendValueJson(std::string& out, const Value& value) {
    out += "{\"name\":";
    common::AppendJsonString(out, value.Name);
    // A value that exists but has empty text loses this member too, so "exist" alone tells it from
    // a missing one.
    if (!value.Data.empty()) {
        out += ",\"data\":";
        common::AppendJsonString(out, value.Data);
    }
    out += value.Exist ? ",\"exist\":true}" : ",\"exist\":false}";
}

common::Status AppendDataJson(std::string& out, const Data& data) {
    out += "{\"path\":";
    common::AppendJsonString(out, data.Path);
    out += data.Exist ? ",\"exist\":true" : ",\"exist\":false";
    out += ",\"timestamp\":";
    if (!data.Timestamp) {
        out += "null";
    } else {
        out += '"';
        // On failure out already holds the start of this record and an open quote, so the caller
        // must discard that text.
        if (!common::AppendRfc3339(out, *data.Timestamp)) return common::Fail("json: timestamp year outside of range [0,9999]");
        out += '"';
    }
    // An empty list writes no "values" member at all, not an empty array.
    if (!data.Values.empty()) {
        out += ",\"values\":[";
        for (size_t i = 0; i < data.Values.size(); ++i) {
            if (i) out += ',';
            AppendValueJson(out, data.Values[i]);
        }
        out += ']';
    }
    if (!data.Error.empty()) {
        out += ",\"error\":";
        common::AppendJsonString(out, data.Error);
    }
    out += '}';
    return {};
}

common::Result<std::string> EncodeDataList(const std::vector<Data>& list) {
    std::string out = "[";
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += ',';
        // One failing record ends the whole encoding: TRY returns its error, and the partial array
        // goes away with the local out.
        TRY(AppendDataJson(out, list[i]));
    }
    out += ']';
    return out;
}

}  // namespace registry
