// Unprivileged runs on POSIX: as the user itself, or through setpriv as "nobody" when the test is root.
#include "support/fault_user.h"

#include <unistd.h>

#include "support/process.h"

namespace testsupport {

std::optional<std::vector<std::string>> UnprivilegedPrefix(const std::string& program, std::string* why) {
    if (geteuid() != 0) return std::vector<std::string>{};
    const std::string setpriv = "/usr/bin/setpriv";
    if (access(setpriv.c_str(), X_OK) != 0) {
        *why = "running as root and " + setpriv + " is missing";
        return std::nullopt;
    }
    std::vector<std::string> prefix{"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
    // The user must be able to reach and start the program (a build tree inside a private home may not allow it).
    std::vector<std::string> probe = prefix;
    probe.insert(probe.end(), {"/usr/bin/test", "-x", program});
    RunResult r = Run(setpriv, probe, {});
    if (r.exitCode != 0) {
        *why = "the user nobody cannot run " + program + " (" + std::to_string(r.exitCode) + "): " + r.err;
        return std::nullopt;
    }
    prefix.insert(prefix.begin(), setpriv);
    return prefix;
}

}  // namespace testsupport
