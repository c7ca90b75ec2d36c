// The result for one requested registry key and the JSON text of a list of them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "apimodel/registry/value.h"
#include "base/error.h"
#include "common/jsontext.h"

namespace registry {

struct Data {
    std::string Path;                                 // FullPath() of the requested entry
    bool Exist = false;                               // the key could be opened
    std::shared_ptr<const common::UnixNanos> Timestamp;  // shared by every record of one answer; null when absent
    std::vector<Value> Values;                        // results for the requested values
    std::string Error{};                              // why the record is not whole; written last, when set
};

// Appends one value as compact JSON: {"name":..,"data":..,"exist":..}, "data" left out when empty.
void AppendValueJson(std::string& out, const Value& value);

// Appends one key record as compact JSON; fails when the timestamp's year is outside 0..9999.
common::Status AppendDataJson(std::string& out, const Data& data);

// The compact JSON array of key records ("[]" for none).
common::Result<std::string> EncodeDataList(const std::vector<Data>& list);

}  // namespace registry
