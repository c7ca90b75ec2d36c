// Reading the array of paths from JSON events.
#include "filescout/handler/paths.h"

#include "common/jsonevents.h"

namespace filescout::handler {
namespace {

class pathEvents final : public common::JsonEvents {
public:
    explicit pathEvents(const std::function<void(std::string&)>* each) : each_(each) {}

    size_t count = 0;

    bool Scalar(std::string* text, const char* kind) override {
        std::string none;  // null stands for the empty path
        if (kind == std::string_view("null")) return element(&none, kind);
        return element(text, kind);
    }
    bool start_object(std::size_t) override {
        element(nullptr, "object");
        ++depth_;
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool key(string_t&) override { return true; }
    bool start_array(std::size_t) override {
        if (depth_ == 0) top_ = true;
        else element(nullptr, "array");
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }

private:
    // A value at the array's level is a path (text, or null for the empty path); anything else, or any
    // value at the top, refuses the input. Values nested deeper belong to a refused element.
    bool element(std::string* path, const char* kind) {
        if (depth_ == 0 && !top_) {
            Refuse(std::string("task input is not a JSON array of paths (found ") + kind + ")");
        } else if (depth_ == 1) {
            if (!path) {
                Refuse("task input element " + std::to_string(count) + " is not a path (found " + kind + ")");
            } else if (!Refused() && each_ && *each_) {
                (*each_)(*path);
            }
            ++count;
        }
        return true;
    }

    const std::function<void(std::string&)>* each_;
    int depth_ = 0;
    bool top_ = false;  // the top-level value is an array
};

}  // namespace

void PathList::ForEach(const std::function<void(std::string&)>& each) const {
    pathEvents events(&each);
    (void)events.Read(json_);  // checked when the list was made
}

common::Result<PathList> DecodePaths(std::string json) {
    pathEvents events(nullptr);
    TRY(events.Read(json));
    PathList list;
    list.count_ = events.count;
    list.json_ = std::move(json);
    return list;
}

}  // namespace filescout::handler
