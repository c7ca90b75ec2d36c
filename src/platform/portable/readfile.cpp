// Whole-file reads through the start-up file opener.
#include "platform/readfile.h"

namespace platform {

common::Result<std::string> ReadWholeFile(const std::string& path) {
    auto file = OpenRegularFile(path);
    if (!file) return common::Fail("open " + file.error().Message());
    return common::ReadAll(**file);
}

}  // namespace platform
