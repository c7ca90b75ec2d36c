// Transport-independent protocol records: Headers, Request, Response, Route and the Server interface.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace protocol {

using HeaderKey = std::string;
using Parameters = std::map<std::string, std::vector<std::string>>;
using ResponseStatus = int;

// Header name to its values in order. Keys are matched exactly; no case folding happens here.
class Headers {
public:
    using Map = std::map<HeaderKey, std::vector<std::string>, std::less<>>;

    // First value under key, or the empty text when absent or empty.
    std::string GetKeyValue(std::string_view key) const;
    // The list under key, or none when absent.
    const std::vector<std::string>* GetKeyValues(std::string_view key) const;
    void SetKeyValue(std::string_view key, std::string value);
    void SetKeyValues(std::string_view key, std::vector<std::string> values);
    // Appends one value (the request reader keeps repeated headers in order).
    void AddKeyValue(std::string_view key, std::string value);
    bool Has(std::string_view key) const { return map_.find(key) != map_.end(); }
    void Erase(std::string_view key);

    const Map& Entries() const { return map_; }

private:
    Map map_;
};

struct Request;
struct Response;

// What a route's handler gives: the response and an error. On an error the response is dropped by the caller.
struct HandleResult {
    std::unique_ptr<Response> response;
    common::Error error;
};
using HandleRoute = std::function<HandleResult(Request&)>;

struct Route {
    std::string Path;
    HandleRoute Handle;
};

struct Request {
    std::string Path;                          // request target: path, then "?" and the query when present
    protocol::Headers Headers;                 // canonical names, "Host" left out
    std::shared_ptr<common::Reader> Body;      // the message body (empty when the message has none)
    Parameters Params;                         // always empty
    const protocol::Route* Route = nullptr;              // the matching route, or none
    std::optional<std::map<std::string, std::string>> PathParams;  // absent when no route matched
    std::string TransactionID;
};

struct Response {
    protocol::Headers Headers;
    std::shared_ptr<common::Reader> Body;      // none, or the bytes to send
    ResponseStatus Status = 200;
    std::string TransactionID;                 // written as the "X-Request-Id" header

    // Turns the response into an error answer (status, error code header, text body).
    void SetError(ResponseStatus status, const common::Error& error);
};

// The transport: reads one request, routes it, writes answers.
class Server {
public:
    virtual ~Server() = default;
    virtual common::Result<std::unique_ptr<Request>> ReceiveRequest() = 0;
    virtual void RegisterRoutes(std::vector<Route> routes) = 0;
    // Why a registered route with this template can match no request, as its compiling found; the empty text
    // when it can or none was registered.
    virtual std::string RouteProblem(const std::string&) { return {}; }
    // Writes the response; concurrent calls are serialised so answers never interleave.
    virtual common::Status SendResponse(Response& response) = 0;
    virtual void SetReqRespStream(std::shared_ptr<common::Reader> reader, std::shared_ptr<common::Writer> writer) = 0;
    // Makes request reads stop at deadline (none: wait as long as it takes). False, with nothing changed,
    // when the request stream cannot stop waiting by itself.
    virtual bool SetReadDeadline(common::Deadline) { return false; }
};

}  // namespace protocol
