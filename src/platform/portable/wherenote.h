// A thread of the work is at a directory for as long as it lists it: the text of a deadline says so.
#pragma once

#include <string_view>

#include "platform/workhelper.h"

namespace platform::portable {

class WhereNote {
public:
    explicit WhereNote(std::string_view path) { NoteWhere(path); }
    ~WhereNote() { ClearWhere(); }
    WhereNote(const WhereNote&) = delete;
    WhereNote& operator=(const WhereNote&) = delete;
};

}  // namespace platform::portable
