// The one-request cycle, run both ways: on the calling task over input that stops at a deadline, and with a
// reader task over input that cannot. Each way must give the same single answer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/io.h"
#include "common/logging/dummyLogger.h"
#include "common/plugin/requestcycle.h"
#include "common/protocol/http/server.h"

namespace {

using namespace std::chrono_literals;

// Standard input as the test drives it: the bytes given so far, then its end or a read error; reads wait
// in between. A deadline, when set, ends a waiting read as standard input's does.
class scriptedInput final : public common::DeadlineReader {
public:
    void Give(std::string_view bytes) { change([&] { pending_ += bytes; }); }
    void Close() { change([&] { closed_ = true; }); }
    void Fail(std::string message) { change([&] { failure_ = common::Error(std::move(message)); }); }

    common::Result<size_t> Read(std::span<char> buf) override {
        std::unique_lock lock(mu_);
        auto ready = [&] { return !pending_.empty() || closed_ || failure_; };
        if (deadline_) {
            if (!cv_.wait_until(lock, *deadline_, ready)) return common::Fail(common::DeadlineExceeded());
        } else {
            cv_.wait(lock, ready);
        }
        if (pending_.empty() && failure_) return common::Fail(failure_);
        size_t n = std::min(buf.size(), pending_.size());
        pending_.copy(buf.data(), n);
        pending_.erase(0, n);
        return n;
    }
    void SetReadDeadline(common::Deadline deadline) override {
        std::lock_guard lock(mu_);
        deadline_ = deadline;
    }

private:
    template <class F> void change(F f) {
        std::lock_guard lock(mu_);
        f();
        cv_.notify_all();
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::string pending_;
    bool closed_ = false;
    common::Error failure_;
    common::Deadline deadline_;
};

// The same input without the deadline: the cycle must read it on a task of its own.
class blockingInput final : public common::Reader {
public:
    explicit blockingInput(std::shared_ptr<scriptedInput> in) : in_(std::move(in)) {}
    common::Result<size_t> Read(std::span<char> buf) override { return in_->Read(buf); }

private:
    std::shared_ptr<scriptedInput> in_;
};

// Writes to the answer stream, readable while a reader task may still be running.
class answerStream final : public common::Writer {
public:
    common::Status Write(std::string_view data) override {
        std::lock_guard lock(mu_);
        text_.append(data);
        return {};
    }
    std::string Text() {
        std::lock_guard lock(mu_);
        return text_;
    }

private:
    std::mutex mu_;
    std::string text_;
};

const plugin::CycleTexts texts{"ErrListener", "parse timeout %s:", "handle %s:", "send %s:", "details %s",
                               "status %d", "send error %s"};

struct cycle {
    bool withDeadline;
    std::shared_ptr<scriptedInput> input = std::make_shared<scriptedInput>();
    std::shared_ptr<answerStream> out = std::make_shared<answerStream>();

    // Runs the cycle with timeout; the one route "/echo" answers 200 with the request body.
    void Run(std::string_view timeout) {
        std::shared_ptr<common::Reader> in = input;
        if (!withDeadline) in = std::make_shared<blockingInput>(input);
        auto server = protocol::http::NewServerHTTP(in, out);
        server->RegisterRoutes({{"/echo", [](protocol::Request& req) {
                                     auto body = common::ReadAll(*req.Body);
                                     if (!body) return protocol::HandleResult{nullptr, body.error()};
                                     auto resp = std::make_unique<protocol::Response>();
                                     resp->Body = std::make_shared<common::StringReader>(*body);
                                     return protocol::HandleResult{std::move(resp), {}};
                                 }}});
        plugin::HandleRequest(server, std::make_shared<logging::dummyLogger>(), texts, timeout);
    }
    ~cycle() { input->Close(); }  // lets a reader task that is still waiting finish
};

std::string errorHead(const std::string& status, const std::string& code) {
    return "HTTP/1.1 " + status + "\r\nConnection: close\r\nContent-Type: text/plain\r\n"
           "Halvex-Plugin-Broker-Path: /errors\r\nHalvex-Plugin-Error-Code: " + code + "\r\n";
}

const std::string echoRequest = "POST /echo HTTP/1.1\r\nContent-Length: 5\r\n\r\n";

class RequestCycle : public testing::TestWithParam<bool> {};

TEST_P(RequestCycle, AnswersTheRequestThatArrivesInTime) {
    cycle c{GetParam()};
    c.input->Give(echoRequest + "hello");
    c.Run("5s");
    EXPECT_EQ(c.out->Text().substr(0, 17), "HTTP/1.1 200 OK\r\n");
    EXPECT_TRUE(c.out->Text().ends_with("\r\n\r\nhello")) << c.out->Text();
}

// A head that never completes, whether nothing comes or a part of it, is answered at the time limit;
// what arrives after that answer is never answered.
TEST_P(RequestCycle, AnswersTheTimeoutOnceAndIgnoresLateInput) {
    for (std::string early : {"", "POST /echo HTTP/1.1\r\n"}) {
        SCOPED_TRACE(early);
        cycle c{GetParam()};
        c.input->Give(early);
        auto start = std::chrono::steady_clock::now();
        c.Run("200ms");
        EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
        std::string answer = c.out->Text();
        EXPECT_TRUE(answer.starts_with(errorHead("500 Internal Server Error", "ErrRequestNotReceive"))) << answer;
        c.input->Give(early.empty() ? echoRequest + "hello" : "Content-Length: 5\r\n\r\nhello");
        c.input->Close();
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(c.out->Text(), answer);
    }
}

// A read that ends or fails before the limit is answered at once, not when the timer runs out.
TEST_P(RequestCycle, AnswersAFailedReadAtOnce) {
    for (bool fails : {false, true}) {
        cycle c{GetParam()};
        if (fails) c.input->Fail("read: input/output error");
        else c.input->Close();
        auto start = std::chrono::steady_clock::now();
        c.Run("20s");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        std::string answer = c.out->Text();
        EXPECT_TRUE(answer.starts_with(errorHead("500 Internal Server Error", "ErrListener"))) << answer;
        EXPECT_TRUE(answer.ends_with(fails ? "read: input/output error\n" : "EOF\n")) << answer;
        EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << answer;
    }
}

// The limit is on the whole request: a body, counted or chunked, still arriving when the time is up gets
// the time-out answer, and what comes after it is never answered. A body that is in before the limit is.
TEST_P(RequestCycle, AnswersTheTimeoutToABodyStillArriving) {
    const std::string chunked = "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char* name;
        std::string early, late;
    } cases[] = {
        {"counted", echoRequest + "he", "llo"},
        {"chunked, inside a chunk", chunked + "5\r\nhe", "llo\r\n0\r\n\r\n"},
        {"chunked, before the last chunk", chunked + "5\r\nhello\r\n", "0\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cycle stalled{GetParam()};
        stalled.input->Give(c.early);
        auto start = std::chrono::steady_clock::now();
        stalled.Run("200ms");
        EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
        std::string answer = stalled.out->Text();
        EXPECT_EQ(answer, errorHead("500 Internal Server Error", "ErrRequestNotReceive") +
                              "X-Request-Id: \r\n\r\nErrRequestNotReceive");
        stalled.input->Give(c.late);
        stalled.input->Close();
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(stalled.out->Text(), answer);

        cycle whole{GetParam()};
        whole.input->Give(c.early + c.late);
        whole.Run("5s");
        EXPECT_TRUE(whole.out->Text().starts_with("HTTP/1.1 200 OK\r\n")) << whole.out->Text();
        EXPECT_TRUE(whole.out->Text().ends_with("\r\n\r\nhello")) << whole.out->Text();
    }
}

// A body that ends too soon is no time-out: the route reads what came and then the failure, at once.
TEST_P(RequestCycle, LeavesABodyThatEndsTooSoonToTheRoute) {
    cycle c{GetParam()};
    c.input->Give(echoRequest + "he");
    c.input->Close();
    auto start = std::chrono::steady_clock::now();
    c.Run("20s");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(c.out->Text(), errorHead("500 Internal Server Error", "unexpected EOF") +
                                 "X-Request-Id: \r\n\r\nunexpected EOF");
}

INSTANTIATE_TEST_SUITE_P(Both, RequestCycle, testing::Values(true, false),
                         [](const auto& info) { return info.param ? "OnTheCallingTask" : "WithAReaderTask"; });

}  // namespace
