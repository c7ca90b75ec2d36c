// Sets or unsets environment variables for the life of the object, restoring them afterwards.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

void SetEnv(const std::string& name, const std::optional<std::string>& value);
std::optional<std::string> GetEnv(const std::string& name);

class ScopedEnv {
public:
    ScopedEnv(std::vector<std::pair<std::string, std::optional<std::string>>> vars) {
        for (auto& [k, v] : vars) {
            saved_.emplace_back(k, GetEnv(k));
            SetEnv(k, v);
        }
    }
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) SetEnv(it->first, it->second);
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace testsupport
