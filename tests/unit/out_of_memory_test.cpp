// Running out of memory while a request is handled: the program's own allocations are made to fail, one
// at a time, at every place a request cycle allocates. Each time exactly one answer must still come out:
// the answer itself, or the 500 answer of the failure.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "base/io.h"
#include "common/logging/dummyLogger.h"
#include "common/plugin/requestcycle.h"
#include "common/protocol/http/server.h"
#include "filescout/handler/handler.h"
#include "regscout/handler/command.h"
#include "regscout/handler/handler.h"
#include "regscout/model/registry_mock.h"
#include "support/tempdir.h"

namespace {

// Allocations still to succeed before one fails; below zero: none fails.
std::atomic<long> allocationsLeft{-1};
std::atomic<bool> failed{false};

void* allocate(std::size_t n, bool nothrow) {
    if (allocationsLeft.load(std::memory_order_relaxed) >= 0 && allocationsLeft.fetch_sub(1) == 0) {
        failed = true;
        if (nothrow) return nullptr;
        throw std::bad_alloc();
    }
    void* p = std::malloc(n ? n : 1);
    if (!p && !nothrow) throw std::bad_alloc();
    return p;
}

}  // namespace

// The whole test program allocates through these; they fail only while a test has armed them.
void* operator new(std::size_t n) { return allocate(n, false); }
void* operator new[](std::size_t n) { return allocate(n, false); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, true); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, true); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Input that stops waiting at a deadline, so that the whole cycle runs on the test's own thread and the
// n-th allocation is the same one in every run.
class inputWithDeadline final : public common::DeadlineReader {
public:
    explicit inputWithDeadline(std::string bytes) : in_(std::move(bytes)) {}
    common::Result<size_t> Read(std::span<char> buf) override { return in_.Read(buf); }
    void SetReadDeadline(common::Deadline) override {}

private:
    common::StringReader in_;
};

const plugin::CycleTexts texts{"ErrListener", "parse timeout %s:", "handle %s:", "send %s:", "details %s",
                               "status %d", "send error %s"};

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct program {
    const char* name;
    std::string request;
    // Registers the program's route on server.
    std::function<void(std::shared_ptr<protocol::Server>)> route;
};

TEST(OutOfMemory, EveryAllocationOfARequestMayFail) {
    testsupport::TempDir dir;
    dir.Write("tree/a.bin", std::string(10, 'a'));
    dir.Write("tree/sub/b.bin", std::string(20, 'b'));
    const std::string paths = "[\"" + (dir.path() / "tree").generic_string() + "\",\"%PATH%/missing\",null]";
    static filescout::model::FileSystemPluginConfig fsCfg{{"/filesystem/command"}, {"/filesystem"}, "5s", "INFO"};
    static regscout::model::RegistryPluginConfig regCfg{{"/registry/keyValue"}, {"/registry/data"}, "ERROR", "5s", "", ""};
    regscout::handler::RegFetcher = regscout::model::RegMock;
    auto post = [](const std::string& route, const std::string& body) {
        return "POST " + route + " HTTP/1.1\r\nX-Request-Id: 9\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    };
    const program programs[] = {
        {"filescout", post("/filesystem/command", paths),
         [](std::shared_ptr<protocol::Server> s) { filescout::handler::FileSystemPluginServer{s, &fsCfg, nullptr}.registerRoutes(); }},
        {"regscout", post("/registry/keyValue", R"([{"root":"HKEY_LOCAL_MACHINE","key":"SOFTWARE/Example","values":["Version","x"]},null])"),
         [](std::shared_ptr<protocol::Server> s) { regscout::handler::RegistryPluginServer{s, &regCfg, nullptr}.registerRoutes(); }},
    };
    for (const program& p : programs) {
        SCOPED_TRACE(p.name);
        int outOfMemory = 0, readFailures = 0;
        long n = 0;
        for (;; ++n) {
            auto out = std::make_shared<common::StringWriter>();
            out->text.reserve(1 << 20);  // standard output takes bytes without allocating; so does this
            auto server = protocol::http::NewServerHTTP(std::make_shared<inputWithDeadline>(p.request), out);
            p.route(server);
            auto logger = std::make_shared<logging::dummyLogger>();
            failed = false;
            allocationsLeft = n;
            plugin::HandleRequest(server, logger, texts, "5s");
            allocationsLeft = -1;
            const std::string& answer = out->text;
            SCOPED_TRACE("allocation " + std::to_string(n) + " failed:\n" + answer.substr(0, 500));
            ASSERT_EQ(count(answer, "HTTP/1.1 "), 1u);
            if (answer.starts_with("HTTP/1.1 500 ")) {
                const bool oom = answer.find("\r\nHalvex-Plugin-Error-Code: ErrOutOfMemory\r\n") != std::string::npos;
                const bool read = answer.find("\r\nHalvex-Plugin-Error-Code: ErrListener\r\n") != std::string::npos;
                EXPECT_TRUE(oom || read);
                outOfMemory += oom;
                readFailures += read;
            } else {
                ASSERT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n"));
            }
            if (!failed) break;  // every allocation of the cycle has failed once
            ASSERT_LT(n, 100000) << "the cycle never stopped allocating";
        }
        RecordProperty(std::string(p.name) + "Allocations", static_cast<int>(n));
        EXPECT_GT(n, 50) << "the hook saw too few allocations to have tested anything";
        EXPECT_GT(outOfMemory, 0);
        EXPECT_GT(readFailures, 0);
    }
}

}  // namespace
