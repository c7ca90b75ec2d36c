// serverHTTP: request reading and routing, answer writing, each answer written whole under one lock.
#include "common/protocol/http/server.h"

#include <mutex>

#include "common/protocol/http/bufreader.h"
#include "common/protocol/http/raw.h"
#include "common/protocol/http/router.h"
#include "common/protocol/http/writer.h"

namespace protocol::http {

// Receives requests from one stream and sends answers to another, with separate mutexes for
// receiving, sending, the routes and the stream pointers. ReceiveRequest reads a request and then
// matches its decoded path; SendResponse assembles an answer in memory and then writes it. Both
// work on their own shared_ptr copy of a stream, so SetReqRespStream can swap streams while a call
// runs. Locks nest as receiveMu_, routesMu_, streamsMu_, and streamsMu_ also nests inside sendMu_;
// new code must keep this order to avoid a deadlock.
class serverHTTP final : public Server {
public:
    serverHTTP(std::shared_ptr<common::Reader> reader, std::shared_ptr<common::Writer> writer) {
        SetReqRespStream(std::move(reader), std::move(writer));
    }

    common::Result<std::unique_ptr<Request>> ReceiveRequest() override {
        // Held through the whole read, so two callers cannot split one request's bytes between
        // them.
        std::lock_guard receiving(receiveMu_);
        auto in = requestStream();
        if (!in) return common::Fail("no request stream");
        auto raw = TRY(ReadRequest(in));
        // Taken only after the read, so a client that is slow to send does not hold up
        // RegisterRoutes.
        std::lock_guard lock(routesMu_);
        if (routeMap) {
            std::map<std::string, std::string> params;
            // Without a match the request is still returned, with Route and PathParams not set
            // here; a matcher error is returned in place of the request.
            if (const Route* route = TRY(routeMap->Match(raw.decodedPath, params, deadline()))) {
                raw.request->Route = route;
                raw.request->PathParams = std::move(params);
            }
        }
        return std::move(raw.request);
    }

    void RegisterRoutes(std::vector<Route> routes) override {
        std::lock_guard lock(routesMu_);
        if (!routeMap) routeMap = std::make_unique<router>();
        for (auto& r : routes) {
            // The router keeps raw pointers, so each Route has its own allocation: a growing
            // vector moves the unique_ptrs, not the routes.
            registered_.push_back(std::make_unique<Route>(std::move(r)));
            routeMap->Add(registered_.back().get());
        }
    }

    std::string RouteProblem(const std::string& tpl) override {
        std::lock_guard lock(routesMu_);
        return routeMap ? routeMap->Problem(tpl) : std::string();
    }

    common::Status SendResponse(Response& response) override {
        // Reading the body may be slow or fail, so it is done before the lock and before any byte
        // goes out.
        Answer answer = TRY(AssembleResponse(response));
        // Both tasks of a plugin may answer; the lock keeps one answer's bytes together.
        std::lock_guard sending(sendMu_);
        auto out = responseStream();
        if (!out) return common::Fail("no response stream");
        TRY(out->Write(answer.head));
        if (answer.body.empty()) return {};
        return out->Write(answer.body);
    }

    void SetReqRespStream(std::shared_ptr<common::Reader> reader, std::shared_ptr<common::Writer> writer) override {
        auto buffered = std::dynamic_pointer_cast<BufferedReader>(reader);
        // A null reader is not wrapped and stays null, which ReceiveRequest later reports as an
        // error.
        if (reader && (!buffered || buffered->Size() < BufferedReader::defaultSize)) {
            buffered = std::make_shared<BufferedReader>(std::move(reader));
        }
        std::lock_guard lock(streamsMu_);
        reqStream = std::move(buffered);
        resStream = std::move(writer);
    }

    bool SetReadDeadline(common::Deadline deadline) override {
        {
            // Matching a long path against a pattern takes time too: the deadline covers it.
            std::lock_guard lock(streamsMu_);
            deadline_ = deadline;
        }
        // receiveMu_ is not taken here, since ReceiveRequest may be holding it while blocked in a
        // read.
        auto in = requestStream();
        return in && in->SetReadDeadline(deadline);
    }

private:
    std::shared_ptr<BufferedReader> requestStream() {
        std::lock_guard lock(streamsMu_);
        return reqStream;
    }
    common::Deadline deadline() {
        std::lock_guard lock(streamsMu_);
        return deadline_;
    }
    std::shared_ptr<common::Writer> responseStream() {
        std::lock_guard lock(streamsMu_);
        return resStream;
    }

    std::mutex streamsMu_;
    std::shared_ptr<BufferedReader> reqStream;
    std::shared_ptr<common::Writer> resStream;
    common::Deadline deadline_;

    std::mutex routesMu_;
    std::vector<std::unique_ptr<Route>> registered_;  // stable addresses for Request::Route
    std::unique_ptr<router> routeMap;                  // made on the first RegisterRoutes

    std::mutex receiveMu_;
    std::mutex sendMu_;
};

std::shared_ptr<protocol::Server> NewServerHTTP(std::shared_ptr<common::Reader> reqStream,
                                                std::shared_ptr<common::Writer> resStream) {
    return std::make_shared<serverHTTP>(std::move(reqStream), std::move(resStream));
}

}  // namespace protocol::http
