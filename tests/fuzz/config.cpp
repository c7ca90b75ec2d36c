// The configuration loader over a file of any bytes: it succeeds exactly when the file's first JSON value is
// null or an object whose known keys hold text (groups: objects), and then each setting is the text of the
// last member naming it in document order (letter case aside), else its default. An independent event
// reader of the same JSON is the reference.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "filescout/model/config.h"
#include "fuzz_check.h"

namespace {

using Json = nlohmann::json;

// The settings of filescout's file, by their JSON path.
const std::vector<std::vector<std::string>> leafPaths = {
    {"pluginPath", "command"}, {"agentPath", "data"}, {"requestTimeout"}, {"logLevel"}};

// Follows the parser's events: which known path the current value sits at, what it sets, and whether a known
// key holds the wrong kind of value.
class Reference : public nlohmann::json_sax<Json> {
public:
    std::map<std::vector<std::string>, std::string> set;
    bool typeError = false;
    bool topIsObjectOrNull = true;

    bool null() override { return scalar(true, std::nullopt); }
    bool boolean(bool) override { return scalar(false, std::nullopt); }
    bool number_integer(number_integer_t) override { return scalar(false, std::nullopt); }
    bool number_unsigned(number_unsigned_t) override { return scalar(false, std::nullopt); }
    bool number_float(number_float_t, const string_t&) override { return scalar(false, std::nullopt); }
    bool string(string_t& s) override { return scalar(false, s); }
    bool binary(binary_t&) override { return scalar(false, std::nullopt); }
    bool start_object(std::size_t) override {
        if (frames_.empty()) {
            frames_.push_back({true, {}, {}});
            return true;
        }
        auto where = valuePath();
        bool group = where && !isLeaf(*where);
        if (where && isLeaf(*where)) typeError = true;
        frames_.push_back({group, group ? *where : std::vector<std::string>{}, {}});
        return true;
    }
    bool key(string_t& k) override {
        frames_.back().key = k;
        return true;
    }
    bool end_object() override {
        frames_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        if (frames_.empty()) topIsObjectOrNull = false;
        else if (valuePath()) typeError = true;
        frames_.push_back({false, {}, {}});
        return true;
    }
    bool end_array() override {
        frames_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct frame {
        bool known;                      // an object whose keys are matched against the settings
        std::vector<std::string> path;   // its JSON path among the settings
        std::string key;                 // the member being read
    };

    static bool isLeaf(const std::vector<std::string>& p) {
        for (const auto& l : leafPaths) if (l == p) return true;
        return false;
    }

    // The setting path of the value about to be read, when its key names one (a leaf or a group).
    std::optional<std::vector<std::string>> valuePath() const {
        if (frames_.empty() || !frames_.back().known) return std::nullopt;
        const frame& f = frames_.back();
        for (const auto& l : leafPaths) {
            if (l.size() <= f.path.size() || !std::equal(f.path.begin(), f.path.end(), l.begin())) continue;
            if (common::EqualFold(l[f.path.size()], f.key)) {
                return std::vector<std::string>(l.begin(), l.begin() + static_cast<std::ptrdiff_t>(f.path.size() + 1));
            }
        }
        return std::nullopt;
    }

    bool scalar(bool isNull, std::optional<std::string> text) {
        if (frames_.empty()) {
            topIsObjectOrNull = isNull;
            return true;
        }
        auto where = valuePath();
        if (!where || isNull) return true;
        if (!text || !isLeaf(*where)) typeError = true;
        else set[*where] = *text;
        return true;
    }

    std::vector<frame> frames_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (const char* v : {"FSO_PLUGINPATH_FSO_COMMAND_PATH", "FSO_COMMAND_PATH", "FSO_AGENTPATH_FSO_DATA_PATH",
                          "FSO_DATA_PATH", "FSO_REQUESTTIMEOUT", "FSO_FSO_LOG_LEVEL", "FSO_LOG_LEVEL"}) {
        unsetenv(v);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One in-memory file, rewritten for every input and read through its /proc path like any other file.
    static const int fd = memfd_create("fuzz-config", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const std::string text(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(fd >= 0 && ftruncate(fd, 0) == 0 && pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()),
               "memfd");

    auto cfg = filescout::model::ReadConfigFromJSON(path);

    Reference ref;
    bool syntaxOk = Json::sax_parse(text, &ref, nlohmann::detail::input_format_t::json, false);
    bool blank = text.find_first_not_of(" \t\r\n") == std::string::npos;
    bool want = !blank && syntaxOk && ref.topIsObjectOrNull && !ref.typeError;
    FUZZ_CHECK(cfg.has_value() == want, fuzzcheck::show(text) + (cfg ? " was accepted" : " refused: " + cfg.error().Message()));
    if (!cfg) {
        FUZZ_CHECK(!cfg.error().Message().empty(), fuzzcheck::show(text));
        if (blank) FUZZ_CHECK(cfg.error().Message() == "EOF", cfg.error().Message());
        return 0;
    }
    auto expect = [&](const std::vector<std::string>& p, const std::string& fallback) {
        auto it = ref.set.find(p);
        return it == ref.set.end() ? fallback : it->second;
    };
    FUZZ_CHECK(cfg->PluginPath.Command == expect({"pluginPath", "command"}, "/filesystem/command"), fuzzcheck::show(text));
    FUZZ_CHECK(cfg->AgentPath.Data == expect({"agentPath", "data"}, "/filesystem"), fuzzcheck::show(text));
    FUZZ_CHECK(cfg->RequestTimeout == expect({"requestTimeout"}, ""), fuzzcheck::show(text));
    FUZZ_CHECK(cfg->LogLevel == expect({"logLevel"}, ""), fuzzcheck::show(text));
    return 0;
}
