// The one-request cycle. Exactly one answer leaves the process: to the request, its unmatched path, a failed
// read or the time-out. The time limit covers the whole request, head and body. Where standard input can
// stop waiting at a deadline, all of it runs on the calling task; elsewhere a reader task hands over the
// request or answers a failed read itself, racing the timer.
#include "common/plugin/requestcycle.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "common/duration.h"
#include "common/exception/exception.h"
#include "common/plugin/startup.h"

namespace plugin {
namespace {

using namespace std::chrono_literals;

// Shared by the two tasks and kept alive by both, so the reader never outlives what it uses.
struct cycleState {
    std::mutex mu;
    std::condition_variable cv;
    std::unique_ptr<protocol::Request> request;  // handed over by the reader
    bool answerClaimed = false;                  // someone has taken the one answer of this process
    bool readerAnswered = false;                 // the reader has written its failure answer
};

// Takes the right to write the process's one answer; false when the other task already has it.
bool claimAnswer(cycleState& st) {
    if (st.answerClaimed) return false;
    st.answerClaimed = true;
    return true;
}

// The error of a request whose handling ran out of memory.
common::Error outOfMemory() { return common::Error("ErrOutOfMemory"); }

void answerOutOfMemory(protocol::Server& server, logging::Logger& logger, const CycleTexts& texts) {
    try {
        logger.Errorf(texts.handleFailed, outOfMemory());
        SendErrorResponse(server, logger, texts, 500, nullptr, outOfMemory());
    } catch (const std::bad_alloc&) {
        // Out of memory even for the error answer: there is nothing left to say it with.
    }
}

// Runs an answer; one that runs out of memory before it is written gives way to the out-of-memory answer.
template <class Answer> void answerOrOutOfMemory(protocol::Server& server, logging::Logger& logger,
                                                 const CycleTexts& texts, Answer answer) {
    try {
        answer();
    } catch (const std::bad_alloc&) {
        answerOutOfMemory(server, logger, texts);
    }
}

void answerRequest(protocol::Server& server, logging::Logger& logger, const CycleTexts& texts,
                   protocol::Request& request) {
    if (!request.Route) {
        answerOrOutOfMemory(server, logger, texts, [&] {
            SendErrorResponse(server, logger, texts, 404, nullptr, common::Error("ErrInvalidPluginPath"));
        });
        return;
    }
    // Nothing is written before an answer is whole in memory, so until one has gone out an allocation
    // failure anywhere below can still be answered, once the handler's memory has been let go.
    bool answered = false;
    try {
        protocol::HandleResult result = request.Route->Handle(request);
        if (!result.error && !result.response) result.error = common::Error("ErrEmptyResponse");
        if (result.error) {
            logger.Errorf(texts.handleFailed, result.error);
            result.response.reset();
            SendErrorResponse(server, logger, texts, 500, nullptr, result.error);
            answered = true;
            return;
        }
        auto sent = server.SendResponse(*result.response);
        answered = true;
        if (!sent) logger.Errorf(texts.sendFailed, sent.error());
        return;
    } catch (const std::bad_alloc&) {
        if (answered) return;
    }
    answerOutOfMemory(server, logger, texts);
}

// A body that failed to arrive whole: the bytes that came, then the failure, for the route to report
// when it reads the body, as it would have reading the stream itself.
class failedBody final : public common::Reader {
public:
    failedBody(std::string arrived, common::Error failure)
        : arrived_(std::move(arrived)), failure_(std::move(failure)) {}
    common::Result<size_t> Read(std::span<char> buf) override {
        size_t n = TRY(arrived_.Read(buf));
        if (n == 0 && !buf.empty()) return common::Fail(failure_);
        return n;
    }

private:
    common::StringReader arrived_;
    common::Error failure_;
};

// Reads the body to its end before the request counts as received, so that the time limit covers the
// whole request: a body that stalls is a request that never came. Any other failure stays with the body.
common::Status receiveBody(protocol::Request& request) {
    if (!request.Body) return {};
    std::string arrived;
    common::Result<std::string> body = common::ReadAll(*request.Body, &arrived);
    if (body) {
        request.Body = std::make_shared<common::StringReader>(std::move(*body));
        return {};
    }
    if (common::IsDeadlineExceeded(body.error())) return common::Fail(body.error());
    request.Body = std::make_shared<failedBody>(std::move(arrived), body.error());
    return {};
}

// Reads the request, head and body; running out of memory while reading it is a failed read.
common::Result<std::unique_ptr<protocol::Request>> receive(protocol::Server& server) {
    try {
        std::unique_ptr<protocol::Request> request = TRY(server.ReceiveRequest());
        TRY(receiveBody(*request));
        return request;
    } catch (const std::bad_alloc&) {
        return common::Fail(outOfMemory());
    }
}

void answerFailedRead(protocol::Server& server, logging::Logger& logger, const CycleTexts& texts,
                      const common::Error& readError) {
    SendErrorResponse(server, logger, texts, 500, nullptr, exception::New(texts.listenerCode, readError));
}

void answerTimeout(protocol::Server& server, logging::Logger& logger, const CycleTexts& texts) {
    common::Error notReceived("ErrRequestNotReceive");
    logger.Errorf(texts.handleFailed, notReceived);
    SendErrorResponse(server, logger, texts, 500, nullptr, notReceived);
}

void receiveRequest(std::shared_ptr<protocol::Server> server, logging::LoggerPtr logger, CycleTexts texts,
                    std::shared_ptr<cycleState> st) {
    auto received = receive(*server);
    std::unique_lock lock(st->mu);
    if (received) {
        st->request = std::move(*received);
        st->cv.notify_all();
        return;
    }
    // Matching the path gave up at the deadline: the timer answers that, as it does a stalled read.
    if (common::IsDeadlineExceeded(received.error())) return;
    if (!claimAnswer(*st)) return;  // the time-out answer has been written already
    lock.unlock();
    answerOrOutOfMemory(*server, *logger, texts, [&] { answerFailedRead(*server, *logger, texts, received.error()); });
    lock.lock();
    st->readerAnswered = true;
    st->cv.notify_all();
}

// The cycle without a second task: the request stream itself gives up at the deadline.
void answerOnThisTask(protocol::Server& server, logging::Logger& logger, const CycleTexts& texts) {
    auto received = receive(server);
    // The request is in whole, or the time is up: nothing more is read under the limit.
    server.SetReadDeadline(std::nullopt);
    if (received) answerRequest(server, logger, texts, **received);
    else if (common::IsDeadlineExceeded(received.error())) answerOrOutOfMemory(server, logger, texts, [&] { answerTimeout(server, logger, texts); });
    else answerOrOutOfMemory(server, logger, texts, [&] { answerFailedRead(server, logger, texts, received.error()); });
}

// One request cycle: the answer to the request, to a failed read or to the time-out, whichever comes first.
void runCycle(const std::shared_ptr<protocol::Server>& server, const logging::LoggerPtr& logger,
              const CycleTexts& texts, std::string_view requestTimeout) {
    std::chrono::nanoseconds timeout = 5s;
    if (auto parsed = common::ParseDuration(requestTimeout); parsed) timeout = *parsed;
    else logger->Errorf(texts.parseTimeout, parsed.error());
    WarnIfTimeLimitNotPositive(*logger, requestTimeout, timeout);
    if (timeout <= 0s) {
        // No time at all: the time-out answer, without a look at the input, which would otherwise answer a
        // request only when it happened to be waiting whole already.
        answerOrOutOfMemory(*server, *logger, texts, [&] { answerTimeout(*server, *logger, texts); });
        return;
    }
    // Capped so that the deadline stays inside the clock's range: a century is as good as never.
    timeout = std::clamp<std::chrono::nanoseconds>(timeout, 0s, std::chrono::years(100));
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);

    if (server->SetReadDeadline(deadline)) {
        answerOnThisTask(*server, *logger, texts);
        return;
    }
    auto st = std::make_shared<cycleState>();
    // The reader is never joined: it may stay blocked on standard input until the process ends.
    std::thread(receiveRequest, server, logger, texts, st).detach();

    std::unique_lock lock(st->mu);
    st->cv.wait_until(lock, deadline, [&] { return st->request || st->answerClaimed; });
    if (st->request) {
        claimAnswer(*st);
        auto request = std::move(st->request);
        lock.unlock();
        answerRequest(*server, *logger, texts, *request);
        return;
    }
    if (st->answerClaimed) {
        // The reader is writing the answer to a failed read: let it finish, then stop.
        st->cv.wait(lock, [&] { return st->readerAnswered; });
        return;
    }
    claimAnswer(*st);
    lock.unlock();
    answerOrOutOfMemory(*server, *logger, texts, [&] { answerTimeout(*server, *logger, texts); });
}

}  // namespace

void SendErrorResponse(protocol::Server& server, logging::Logger& logger, const CycleTexts& texts, int status,
                       protocol::Response* response, const common::Error& error) {
    logger.Errorf(texts.errorDetails, error);
    protocol::Response fresh;
    if (!response) response = &fresh;
    logger.Errorf(texts.responseFailure, status);
    response->SetError(status, error);
    response->Headers.SetKeyValue("Halvex-Plugin-Broker-Path", "/errors");
    if (auto sent = server.SendResponse(*response); !sent) logger.Errorf(texts.errorSendFailed, sent.error());
}

void HandleRequest(const std::shared_ptr<protocol::Server>& server, const logging::LoggerPtr& logger,
                   const CycleTexts& texts, std::string_view requestTimeout) {
    // Every answer below is guarded on its own; what is left is setting up, before any answer.
    try {
        runCycle(server, logger, texts, requestTimeout);
    } catch (const std::bad_alloc&) {
        answerOutOfMemory(*server, *logger, texts);
    }
}

}  // namespace plugin
