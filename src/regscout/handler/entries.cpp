// Reading the task input's array of registry entries from JSON events.
#include "regscout/handler/entries.h"

#include "base/ascii.h"
#include "common/jsonevents.h"

namespace regscout::handler {
namespace {

using model::RegEntry;

// Builds one entry at a time from the parser's events, steered by depth_: 0 is outside the list, 1
// between entries, 2 inside an entry, 3 inside its list of values. For [{"values":["A"]}] the
// depth goes 1, 2, 3 and back, and the entry is emitted when it returns to 1. Without a callback
// the same pass only checks and counts.
class entryEvents final : public common::JsonEvents {
public:
    explicit entryEvents(const std::function<void(const RegEntry&)>* each) : each_(each) {}

    size_t count = 0;

    bool Scalar(std::string* text, const char* kind) override { return value(text, kind); }

    // Only an object directly in the list starts an entry, and it starts from a blank one so that
    // nothing carries over from the entry before. The depth grows in the other cases too, to stay
    // paired with end_object.
    bool start_object(std::size_t) override {
        if (depth_ == 1) {
            entry_ = RegEntry();
            member_ = none;
        } else {
            container("object");
        }
        ++depth_;
        return true;
    }
    bool end_object() override {
        if (--depth_ == 1) emit();
        return true;
    }
    // Names match without regard to case. Keys below depth 2 are ignored, so a "key" nested in an
    // unknown member cannot change which member is being read.
    bool key(string_t& k) override {
        if (depth_ == 2) {
            member_ = common::EqualFold(k, "root")     ? root
                      : common::EqualFold(k, "key")    ? key_
                      : common::EqualFold(k, "values") ? values
                                                       : none;
        }
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 0) {
            // the list itself
        } else if (depth_ == 2 && member_ == values) {
            // A repeated "values" member replaces the earlier list instead of adding to it.
            entry_.Values.clear();
            inValues_ = true;
        } else {
            container("array");
        }
        ++depth_;
        return true;
    }
    bool end_array() override {
        if (--depth_ == 2) inValues_ = false;
        return true;
    }

private:
    enum Member { none, root, key_, values };

    std::string where() const { return "registry entry " + std::to_string(count); }

    // An object or array that starts where no container belongs.
    void container(const char* kind) {
        if (depth_ == 0) {
            Refuse(std::string("task input is not a JSON array of registry entries (found ") + kind + ")");
        } else if (depth_ == 1) {
            Refuse(where() + " is not an object (found " + kind + ")");
            // A refused element is counted too, so that count remains the zero-based index that
            // where() reports for the next one.
            ++count;
        } else if (depth_ == 2) {
            memberIs(kind);
        } else if (depth_ == 3 && inValues_) {
            // The number of names stored so far is the index of the bad one: in ["A", {}] the
            // object is value name 1.
            Refuse(where() + ": value name " + std::to_string(entry_.Values.size()) + " is not a string (found " +
                   kind + ")");
        }
    }

    // A value that is neither object nor array; text is its text when it is a string.
    bool value(std::string* text, const char* kind) {
        const bool isNull = kind == std::string_view("null");
        if (depth_ == 0) {
            // A bare null is accepted as a list without entries.
            if (!isNull) Refuse(std::string("task input is not a JSON array of registry entries (found ") + kind + ")");
        } else if (depth_ == 1) {
            // A null element counts as an entry with all its fields empty.
            if (isNull) {
                entry_ = RegEntry();
                emit();
            } else {
                Refuse(where() + " is not an object (found " + kind + ")");
                ++count;
            }
        } else if (depth_ == 2) {
            // Null empties "values" but leaves "root" and "key" as they are. A string is taken for
            // those two only; for "values" it falls through to the refusal. Values of unknown
            // members are ignored.
            if (member_ == values && isNull) entry_.Values.clear();
            else if (member_ != none && text && member_ != values) (member_ == root ? entry_.Root : entry_.Key) = std::move(*text);
            else if (member_ != none && !isNull) memberIs(kind);
        } else if (depth_ == 3 && inValues_) {
            // A null name is kept as an empty string, so the names after it keep their positions.
            if (text) entry_.Values.push_back(std::move(*text));
            else if (isNull) entry_.Values.emplace_back();
            else container(kind);
        }
        return true;
    }

    // The member being read holds a value of the wrong kind.
    void memberIs(const char* kind) {
        if (member_ == none) return;
        const char* name = member_ == root ? "root" : member_ == key_ ? "key" : "values";
        const char* want = member_ == values ? "a list of value names" : "a string";
        Refuse(where() + ": \"" + name + "\" is not " + want + " (found " + kind + ")");
    }

    // Once the input has been refused no further entry reaches the callback, though counting goes
    // on.
    void emit() {
        if (!Refused() && each_ && *each_) (*each_)(entry_);
        ++count;
    }

    const std::function<void(const RegEntry&)>* each_;
    int depth_ = 0;
    Member member_ = none;
    bool inValues_ = false;
    RegEntry entry_;
};

}  // namespace

// Parses the kept text afresh on each call, so entries exist only one at a time. The reference
// given to the callback is to an object that the next entry overwrites; a caller that keeps an
// entry must copy it, as All does.
void EntryList::ForEach(const std::function<void(const RegEntry&)>& each) const {
    entryEvents events(&each);
    (void)events.Read(json_);  // checked when the list was made
}

std::vector<RegEntry> EntryList::All() const {
    std::vector<RegEntry> all;
    all.reserve(count_);
    ForEach([&](const RegEntry& e) { all.push_back(e); });
    return all;
}

// A first pass without a callback checks the whole text and counts its entries, so a list is made
// only from input that ForEach can read again. The text is moved into the list only after that
// pass has read it.
common::Result<EntryList> DecodeEntryList(std::string json) {
    entryEvents events(nullptr);
    TRY(events.Read(json));
    EntryList list;
    list.count_ = events.count;
    list.json_ = std::move(json);
    return list;
}

common::Result<std::vector<RegEntry>> DecodeEntries(std::string_view json) {
    return TRY(DecodeEntryList(std::string(json))).All();
}

}  // namespace regscout::handler
