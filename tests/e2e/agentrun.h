// Running either program as the agent does, for the end-to-end tests: a configuration file, a cleared
// environment, one request, and the one answer taken apart.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/sysname.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace e2e {

using nlohmann::json;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::TempDir;

inline bool onWindows() { return platform::SystemName() == "windows"; }

// Every variable either program reads for its configuration, unset; the configuration file says the rest.
inline std::vector<std::pair<std::string, std::optional<std::string>>> clearedEnvironment() {
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    for (const char* v : {"FSO_PLUGINPATH_FSO_COMMAND_PATH", "FSO_COMMAND_PATH", "FSO_AGENTPATH_FSO_DATA_PATH",
                          "FSO_DATA_PATH", "FSO_REQUESTTIMEOUT", "FSO_FSO_LOG_LEVEL", "FSO_LOG_LEVEL",
                          "REG_PLUGINPATH_REG_COMMAND_PATH", "REG_COMMAND_PATH", "REG_AGENTPATH_REG_DATA_PATH",
                          "REG_DATA_PATH", "REG_LOGLEVEL", "REG_REQUESTTIMEOUT", "REG_REGISTRYFILE", "FSO_WORKTIMEOUT",
                          "REG_WORKTIMEOUT", "SCOUT_TEST_STALL_PATH"}) {
        env.emplace_back(v, std::nullopt);
    }
    return env;
}

struct Program {
    std::string name;     // "filescout" or "regscout"
    std::string route;    // its default command path
    std::string listener; // code of its failed-read answer
};
inline const Program filescout{"filescout", "/filesystem/command", "ErrFileSystemLogMsgListener"};
inline const Program regscout{"regscout", "/registry/keyValue", "ErrRegistryLogMsgListener"};

inline std::string post(const Program& p, const std::string& body) {
    return "POST " + p.route + " HTTP/1.1\r\nHost: agent\r\nX-Request-Id: 77\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Runs a program with a configuration file holding cfg (written into dir) and the options given; prefix,
// when not empty, is the command that starts it (e.g. a switch to another user).
inline RunResult run(const Program& p, const TempDir& dir, const std::string& cfg, RunOptions o,
              const std::vector<std::string>& prefix = {}) {
    std::string cfgPath = dir.Write(p.name + "-cfg.json", cfg);
    auto env = clearedEnvironment();
    o.env.insert(o.env.begin(), env.begin(), env.end());
    if (o.workdir.empty()) o.workdir = dir.str();
    std::string program = testsupport::ProgramPath(p.name);
    if (prefix.empty()) return testsupport::Run(program, {cfgPath}, o);
    std::vector<std::string> args(prefix.begin() + 1, prefix.end());
    args.insert(args.end(), {program, cfgPath});
    return testsupport::Run(prefix.front(), args, o);
}

// The whole answer of a process whose request did not arrive in time.
inline const std::string timeoutAnswer =
    "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nContent-Type: text/plain\r\n"
    "Halvex-Plugin-Broker-Path: /errors\r\nHalvex-Plugin-Error-Code: ErrRequestNotReceive\r\n"
    "X-Request-Id: \r\n\r\nErrRequestNotReceive";

inline size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The one answer on standard output: its status line, and its body parsed as JSON (discarded when not JSON).
struct Answer {
    std::string statusLine;
    std::string head;
    std::string body;
    json doc;
};

inline Answer answerOf(const RunResult& r) {
    Answer a;
    EXPECT_EQ(count(r.out, "HTTP/1.1 "), 1u) << "exactly one answer expected:\n" << r.out.substr(0, 2000);
    size_t end = r.out.find("\r\n\r\n");
    if (end == std::string::npos) return a;
    a.head = r.out.substr(0, end + 2);
    a.statusLine = r.out.substr(0, r.out.find("\r\n"));
    a.body = r.out.substr(end + 4);
    a.doc = json::parse(a.body, nullptr, false);
    return a;
}


}  // namespace e2e
