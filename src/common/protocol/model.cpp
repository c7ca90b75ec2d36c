// Header operations and SetError, the turning of any response into an error answer.
#include "common/protocol/model.h"

#include "common/base64.h"

namespace protocol {

// Stores header values as lists under keys made by HeaderKey, and turns a response into an error
// answer. Setting replaces a whole list, adding appends to it, and reading one value gives the
// first, or empty text for a missing name or an empty list. SetError builds on these and swaps the
// body.
std::string Headers::GetKeyValue(std::string_view key) const {
    auto it = map_.find(key);
    if (it == map_.end() || it->second.empty()) return {};
    return it->second.front();
}

// The pointer leads into the map and dangles once the key is erased; null means absent, unlike a
// pointer to an empty list.
const std::vector<std::string>* Headers::GetKeyValues(std::string_view key) const {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
}

void Headers::SetKeyValue(std::string_view key, std::string value) {
    SetKeyValues(key, std::vector<std::string>{std::move(value)});
}

void Headers::SetKeyValues(std::string_view key, std::vector<std::string> values) {
    auto it = map_.find(key);
    if (it == map_.end()) {
        map_.emplace(HeaderKey(key), std::move(values));
    } else {
        it->second = std::move(values);
    }
}

void Headers::AddKeyValue(std::string_view key, std::string value) {
    auto it = map_.find(key);
    if (it == map_.end()) it = map_.emplace(HeaderKey(key), std::vector<std::string>{}).first;
    it->second.push_back(std::move(value));
}

void Headers::Erase(std::string_view key) {
    auto it = map_.find(key);
    // Erasing goes through the iterator because find accepts a string_view key, which erase by key
    // does not before C++23.
    if (it != map_.end()) map_.erase(it);
}

void Response::SetError(ResponseStatus status, const common::Error& error) {
    Status = status;
    Headers.SetKeyValue("Halvex-Plugin-Error-Code", error.Message());
    Headers.SetKeyValue("Content-Type", "text/plain");

    std::string text = error.Format(common::Verb::PlusV);
    if (Body) {
        // The old body travels along for diagnosis; a read error just ends it where the error came.
        std::string old;
        auto all = common::ReadAll(*Body, &old);
        if (all) old = std::move(*all);
        text += "\nContent (Base64 Encoded):\n";
        text += common::Base64Encode(old);
    }
    // Replaced last, since the old body had to be read first. The new one is held in memory, so
    // AssembleResponse can take it over.
    Body = std::make_shared<common::StringReader>(std::move(text));
}

}  // namespace protocol
