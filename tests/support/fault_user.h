// Running a program without the test's privileges, so that permissions apply to it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// The words to put before a program so that it runs unprivileged: nothing when the test is unprivileged
// already; a switch to the user "nobody" when it runs as root; none when neither is possible (no setpriv,
// or the program cannot be run by that user), with the reason in why.
std::optional<std::vector<std::string>> UnprivilegedPrefix(const std::string& program, std::string* why);

}  // namespace testsupport
