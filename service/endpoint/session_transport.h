// The server side of the Streamable HTTP transport for one MCP session, in
// JSON-response mode: requests are answered with one JSON body (an object, or
// an array for a batch), notifications and responses with 202, GET opens one
// quiet event stream, DELETE ends the session. Header rules are enforced here
// with the status codes and texts MCP clients expect.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "service/endpoint/answer_budget.h"
#include "service/endpoint/http_message.h"
#include "service/mcp/jsonrpc.h"
#include "service/mcp/mcp_server.h"

namespace orvyne::service::endpoint {

using ojson = nlohmann::ordered_json;
namespace jsonrpc = mcp::jsonrpc;

// The refusal a POST gets for its headers whatever its body: 406 unless its
// Accept takes both JSON and event streams, 415 unless its Content-Type is
// JSON. Judged before the body is parsed.
std::optional<HttpResponse> judge_post_headers(const HttpRequest& req);

// The error a request gets instead of its answer while the answer budget is
// spent.
constexpr std::string_view kBusyMessage = "Server busy: too many answers are waiting to be sent; try again later";

// Runs a function later on the event loop.
using Defer = std::function<void(std::function<void()>)>;

// Lives in a shared_ptr: its event stream refers back to it weakly, so a
// stream that ends after the transport is gone reaches nothing.
class SessionTransport : public std::enable_shared_from_this<SessionTransport> {
public:
    struct Hooks {
        std::function<std::string()> new_session_id;
        // Called while the initialize request is handled, before its answer,
        // with the transport itself: whoever keeps the sessions takes it here.
        std::function<void(const std::string& id, std::shared_ptr<SessionTransport> transport)> on_initialized;
        // Called once when the session ends (DELETE or close()).
        std::function<void(const std::string& id)> on_closed;
        // Called when the session's event stream has ended, whichever side
        // ended it, as long as the transport still exists.
        std::function<void()> on_stream_ended;
    };

    // Answers are charged to `budget` while they wait to be sent; without
    // one nothing is counted.
    SessionTransport(std::unique_ptr<mcp::McpServer> server, Hooks hooks,
                     std::shared_ptr<AnswerBudget> budget = nullptr);
    ~SessionTransport();
    SessionTransport(const SessionTransport&) = delete;
    SessionTransport& operator=(const SessionTransport&) = delete;

    // The body was read and parsed by the caller: nullopt when it was empty
    // or not JSON. The headers are judged as judge_post_headers does. A
    // request that finds the answer budget spent is answered with a JSON-RPC
    // error (kServerError, kBusyMessage) and not run; one whose answer would
    // take the budget past its limit gets the same error, its answer dropped
    // unsent (every tool only reads). Each member of a batch is judged so on
    // its own.
    HttpResponse handle_post(const HttpRequest& req, const std::optional<ojson>& body);
    // The same, with the answer handed to `done`; with `defer` set, the
    // members of a batch run one per turn of the event loop, so other
    // requests are served in between.
    void handle_post_async(const HttpRequest& req, std::optional<ojson> body, Defer defer,
                           std::function<void(HttpResponse)> done);
    // GET, DELETE and every other method.
    HttpResponse handle_other(const HttpRequest& req);

    // Ends the session: closes the event stream and reports on_closed once.
    void close();

    const std::string& session_id() const { return session_id_; }
    bool closed() const { return closed_; }
    bool has_open_stream() const { return stream_ != nullptr; }

private:
    struct Batch;
    std::optional<HttpResponse> admit_post(const HttpRequest& req, bool parsed, Batch& batch);
    void run_batch(const std::shared_ptr<Batch>& batch);
    HttpResponse finish_batch(Batch& batch);
    HttpResponse handle_get(const HttpRequest& req);
    HttpResponse handle_delete(const HttpRequest& req);
    void on_stream_end();
    std::optional<HttpResponse> validate_session(const HttpRequest& req) const;
    std::optional<HttpResponse> validate_protocol_version(const HttpRequest& req) const;

    std::unique_ptr<mcp::McpServer> server_;
    Hooks hooks_;
    std::shared_ptr<AnswerBudget> budget_;
    std::string session_id_;
    bool initialized_ = false;
    bool closed_ = false;
    std::shared_ptr<EventStream> stream_;
};

}  // namespace orvyne::service::endpoint
