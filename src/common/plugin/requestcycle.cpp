// The one-request cycle. Exactly one answer leaves the process: to the request, its unmatched path, a failed
// read or the time-out. Where standard input can stop waiting at a deadline, all of it runs on the calling
// task; elsewhere a reader task hands over the request or answers a failed read itself, racing the timer.
#include "common/plugin/requestcycle.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/duration.h"
#include "common/exception/exception.h"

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

void answerRequest(protocol::Server& server, logging::Logger& logger, const CycleTexts& texts,
                   protocol::Request& request) {
    if (!request.Route) {
        SendErrorResponse(server, logger, texts, 404, nullptr, common::Error("ErrInvalidPluginPath"));
        return;
    }
    protocol::HandleResult result = request.Route->Handle(request);
    if (!result.error && !result.response) result.error = common::Error("ErrEmptyResponse");
    if (result.error) {
        logger.Errorf(texts.handleFailed, result.error);
        SendErrorResponse(server, logger, texts, 500, nullptr, result.error);
        return;
    }
    if (auto sent = server.SendResponse(*result.response); !sent) logger.Errorf(texts.sendFailed, sent.error());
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
    auto received = server->ReceiveRequest();
    std::unique_lock lock(st->mu);
    if (received) {
        st->request = std::move(*received);
        st->cv.notify_all();
        return;
    }
    if (!claimAnswer(*st)) return;  // the time-out answer has been written already
    lock.unlock();
    answerFailedRead(*server, *logger, texts, received.error());
    lock.lock();
    st->readerAnswered = true;
    st->cv.notify_all();
}

// The cycle without a second task: the request stream itself gives up at the deadline.
void answerOnThisTask(protocol::Server& server, logging::Logger& logger, const CycleTexts& texts) {
    auto received = server.ReceiveRequest();
    // Once the head is in, the route reads the body without a limit, as it does after a hand-over.
    server.SetReadDeadline(std::nullopt);
    if (received) answerRequest(server, logger, texts, **received);
    else if (common::IsDeadlineExceeded(received.error())) answerTimeout(server, logger, texts);
    else answerFailedRead(server, logger, texts, received.error());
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
    std::chrono::nanoseconds timeout = 5s;
    if (auto parsed = common::ParseDuration(requestTimeout); parsed) timeout = *parsed;
    else logger->Errorf(texts.parseTimeout, parsed.error());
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
    answerTimeout(*server, *logger, texts);
}

}  // namespace plugin
