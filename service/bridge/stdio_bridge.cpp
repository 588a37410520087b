#include "service/bridge/stdio_bridge.h"

#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/json_text.h"
#include "service/bridge/http_client.h"
#include "service/bridge/jsonrpc_message.h"
#include "service/bridge/line_splitter.h"
#include "service/io/stdio.h"
#include "service/log/log.h"
#include "service/mcp/jsonrpc.h"

namespace orvyne::service {

namespace {

using bridge::ojson;

// An MCP client sends small messages; this bounds what one line may hold.
constexpr std::size_t kMaxInputLine = 16 * 1024 * 1024;
// While more output than this waits for a client that does not read it,
// standard input is not read either: the client's writes block instead of
// answers piling up here. Two whole tree answers of a large data set.
constexpr std::size_t kMaxWaitingOutput = 64u * 1024 * 1024;
// Messages sent to the endpoint and not yet answered; each holds a
// connection. More than any client asks at once; later ones wait their turn.
constexpr std::size_t kMaxInFlight = 64;
// After standard input ends, answers still on their way and output still
// waiting get this long, together, to be taken before the process exits
// without them.
constexpr std::chrono::seconds kExitFlushLimit{2};

class StdioBridge {
public:
    StdioBridge(boost::asio::io_context& io, const std::string& url, bridge::EndpointUrl endpoint)
        : io_(io),
          url_(url),
          out_(StdoutWriter::create(io)),
          in_(StdinReader::create(io)),
          http_(std::make_shared<bridge::StreamableHttpClient>(io, std::move(endpoint))),
          lines_(kMaxInputLine),
          restart_timer_(io),
          exit_timer_(io) {}

    void start() {
        out_->set_error_handler([](const std::string& e) { bridge_diag("reply error: " + e); });
        out_->set_progress_handler([this] { admit_input(); });
        http_->start([this](const ojson& m) { pass_back(m); },
                     [](const std::string& e) { bridge_diag("remote transport error: " + e); });
        in_->start([this](std::string_view chunk) { on_input(chunk); }, [this] { shut_down(); });
        // Starting the HTTP side sends nothing; the first request goes out
        // with the first message, so this cannot fail here.
        bridge_diag("connected to " + url_);
    }

    // One line counts every reply the client does not get: the ones standard
    // output did not take in time, and the ones still coming in from the
    // endpoint when the wait for them ended. When output was left unwritten
    // that is why (those still coming would have waited behind it).
    void finish_output() {
        if (exit_deadline_ == std::chrono::steady_clock::time_point::max())
            exit_deadline_ = std::chrono::steady_clock::now() + kExitFlushLimit;
        const auto unwritten = out_->flush_blocking(exit_deadline_);
        const auto dropped = unwritten + replies_cut_off_;
        if (dropped == 0) return;
        bridge_diag(std::to_string(dropped) + " repl" + (dropped == 1 ? "y" : "ies") + " dropped: " +
                    (unwritten > 0 ? "standard output was not read" : "still arriving 2 s after standard input ended"));
    }

private:
    void on_input(std::string_view chunk) {
        try {
            for (auto& line : lines_.feed(chunk)) {
                if (!line) {
                    bridge_diag("stdio transport error: " + line.error());
                    continue;
                }
                auto message = bridge::parse_message(*line);
                if (!message) {
                    bridge_diag("stdio transport error: " + message.error());
                    continue;
                }
                if (held_.empty() && in_flight_ < kMaxInFlight && out_->pending_bytes() <= kMaxWaitingOutput) {
                    forward(std::move(*message));
                } else {
                    held_.push_back(std::move(*message));
                }
            }
        } catch (const std::exception& e) {
            bridge_diag(std::string("stdio transport error: ") + e.what());
        }
        admit_input();
    }

    // Held messages go out as places free up and the output is taken;
    // standard input is read again only when none is held.
    void admit_input() {
        // Once standard input has ended, only what was already sent is
        // waited for.
        if (input_done_) return;
        const auto output_waits = [this] { return out_->pending_bytes() > kMaxWaitingOutput; };
        try {
            while (!held_.empty() && in_flight_ < kMaxInFlight && !output_waits()) {
                ojson message = std::move(held_.front());
                held_.pop_front();
                forward(std::move(message));
            }
        } catch (const std::exception& e) {
            bridge_diag(std::string("stdio transport error: ") + e.what());
        }
        const bool hold = !held_.empty() || output_waits();
        if (hold == input_paused_ || input_done_) return;
        input_paused_ = hold;
        if (hold)
            in_->pause();
        else
            in_->resume();
    }

    using Lost = bridge::StreamableHttpClient::Lost;

    void forward(ojson message) {
        if (mcp::jsonrpc::is_initialize_request(message)) {
            // Kept to open a new session by itself when the service loses
            // this one (restarted by the browser); a stdio client cannot.
            init_request_ = message;
            session_stale_ = false;
            had_session_ = false;
            // An initialize opens a session; the endpoint refuses one sent
            // inside the session it would replace.
            http_->reset_session();
        } else if (init_request_ && (reinit_running_ || session_stale_ || session_forgotten())) {
            waiting_.push_back({std::move(message), true});
            if (!reinit_running_) start_reinit();
            return;
        }
        send(std::move(message), /*may_retry=*/true);
    }

    // The session went away unnoticed by a POST (a 404 on the event stream
    // dropped it): with no id to send, the endpoint would refuse the message.
    bool session_forgotten() {
        if (http_->session_id()) had_session_ = true;
        return had_session_ && !http_->session_id();
    }

    void send(ojson message, bool may_retry) {
        ojson id = message.contains("id") ? message["id"] : ojson();
        ojson kept = may_retry && init_request_ && !mcp::jsonrpc::is_initialize_request(message) ? message : ojson();
        ++in_flight_;
        if (!id.is_null()) ++requests_in_flight_;
        http_->send(std::move(message),
                    [this, id = std::move(id), kept = std::move(kept)](Result<void> delivered, Lost lost) mutable {
                        --in_flight_;
                        if (!id.is_null()) --requests_in_flight_;
                        // Later, as the retry or error reply below may still
                        // add to what is waited for.
                        if (input_done_) boost::asio::post(io_, [this] { end_when_answered(); });
                        // Later: this handler may run inside send() itself.
                        boost::asio::post(io_, [this] { admit_input(); });
                        if (delivered) return;
                        if (lost != Lost::no && !kept.is_null()) return retry_after_reinit(std::move(kept), lost);
                        bridge_diag("forward error: " + delivered.error());
                        if (!id.is_null()) write_line(bridge::forward_error_reply(id, delivered.error()));
                    });
    }

    // The message failed because the session or the service went away: a
    // new session is opened with the client's own initialize and the message
    // goes out once more. A refused connection waits a moment first, for the
    // browser to start the service again.
    void retry_after_reinit(ojson message, Lost lost) {
        waiting_.push_back({std::move(message), false});
        if (reinit_running_) return;
        session_stale_ = true;
        if (lost == Lost::session) return start_reinit();
        reinit_running_ = true;
        bridge_diag("service unreachable; opening a new session in " + std::to_string(kRestartPause.count()) + " ms");
        restart_timer_.expires_after(kRestartPause);
        restart_timer_.async_wait([this](boost::system::error_code ec) {
            if (ec) return;
            try {
                start_reinit();
            } catch (const std::exception& e) {
                reinit_failed(std::string("internal error: ") + e.what());
            }
        });
    }

    void start_reinit() {
        reinit_running_ = true;
        bridge_diag("session lost; initializing a new one");
        http_->reset_session();
        ojson init = *init_request_;
        std::string id = "orvyne-bridge-reinit-" + std::to_string(++reinit_count_);
        init["id"] = id;
        swallowed_id_ = id;
        swallowed_error_.reset();
        http_->send(std::move(init), [this](Result<void> delivered, Lost) {
            if (!delivered) return reinit_failed(delivered.error());
            if (swallowed_error_) return reinit_failed(*swallowed_error_);
            ojson initialized{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
            http_->send(std::move(initialized), [this](Result<void> delivered, Lost) {
                if (!delivered) return reinit_failed(delivered.error());
                reinit_done();
            });
        });
    }

    void reinit_done() {
        reinit_running_ = false;
        session_stale_ = false;
        swallowed_id_.reset();
        auto waiting = std::move(waiting_);
        waiting_.clear();
        for (auto& w : waiting) send(std::move(w.message), w.may_retry);
    }

    // Every waiting request gets the failure; the next message tries again.
    void reinit_failed(const std::string& text) {
        reinit_running_ = false;
        session_stale_ = true;
        swallowed_id_.reset();
        bridge_diag("forward error: could not open a new session: " + text);
        auto waiting = std::move(waiting_);
        waiting_.clear();
        for (auto& w : waiting)
            if (w.message.contains("id")) write_line(bridge::forward_error_reply(w.message["id"], text));
    }

    // The answer to our own initialize is not the client's business.
    bool swallow(const ojson& message) {
        if (!swallowed_id_ || !message.contains("id") || message["id"] != *swallowed_id_) return false;
        if (message.contains("method")) return false;
        if (auto e = message.find("error"); e != message.end()) {
            auto text = e->is_object() && e->contains("message") && (*e)["message"].is_string()
                            ? (*e)["message"].get<std::string>()
                            : e->dump();
            swallowed_error_ = "initialize failed: " + text;
        }
        return true;
    }

    void pass_back(const ojson& message) {
        try {
            if (swallow(message)) return;
            write_line(message);
        } catch (const std::exception& e) {
            bridge_diag(std::string("reply error: ") + e.what());
        }
    }

    void write_line(const ojson& message) {
        std::string line = dump_text(message);
        line.push_back('\n');
        out_->write(std::move(line));
        if (!input_paused_ && out_->pending_bytes() > kMaxWaitingOutput) admit_input();
    }

    // Requests of the client sent to the endpoint and not yet answered.
    std::size_t unanswered_requests() const {
        std::size_t n = requests_in_flight_;
        for (const auto& w : waiting_)
            if (w.message.contains("id")) ++n;
        return n;
    }

    // The answers to requests already sent are still passed on after
    // standard input ends: the endpoint may have sent them before, and they
    // wait unread in the connection. Together with writing out what waits
    // this takes at most kExitFlushLimit; a request still unanswered then is
    // abandoned, as one that never ends would be.
    void shut_down() {
        input_done_ = true;
        bridge_diag("stdin closed, shutting down");
        try {
            in_->stop();
        } catch (const std::exception&) {}
        held_.clear();
        exit_deadline_ = std::chrono::steady_clock::now() + kExitFlushLimit;
        if (unanswered_requests() == 0) return stop_loop();
        exit_timer_.expires_at(exit_deadline_);
        exit_timer_.async_wait([this](boost::system::error_code ec) {
            if (!ec) stop_loop();
        });
    }

    void end_when_answered() {
        if (unanswered_requests() == 0) stop_loop();
    }

    void stop_loop() {
        if (stopping_) return;
        stopping_ = true;
        try {
            replies_cut_off_ = http_->replies_arriving();
            exit_timer_.cancel();
            restart_timer_.cancel();
            http_->close();
        } catch (const std::exception&) {
        }
        io_.stop();
    }

    boost::asio::io_context& io_;
    std::string url_;
    std::unique_ptr<StdoutWriter> out_;
    std::unique_ptr<StdinReader> in_;
    std::shared_ptr<bridge::StreamableHttpClient> http_;
    bridge::LineSplitter lines_;

    struct Waiting {
        ojson message;
        bool may_retry;  // not yet retried: it may go out once more
    };
    static constexpr std::chrono::milliseconds kRestartPause{1000};
    std::optional<ojson> init_request_;
    bool session_stale_ = false;
    bool had_session_ = false;  // the endpoint gave the session an id
    bool reinit_running_ = false;
    std::vector<Waiting> waiting_;
    std::optional<std::string> swallowed_id_;
    std::optional<std::string> swallowed_error_;
    unsigned long reinit_count_ = 0;
    boost::asio::steady_timer restart_timer_;
    boost::asio::steady_timer exit_timer_;  // ends the wait for answers after standard input ends
    std::chrono::steady_clock::time_point exit_deadline_ = std::chrono::steady_clock::time_point::max();
    std::size_t in_flight_ = 0;
    std::size_t requests_in_flight_ = 0;  // of in_flight_, those that expect an answer
    std::deque<ojson> held_;              // read, waiting for a place in flight
    bool input_paused_ = false;
    bool input_done_ = false;
    bool stopping_ = false;
    std::size_t replies_cut_off_ = 0;  // begun to arrive, lost as the loop stopped
};

}  // namespace

int run_stdio_bridge(const std::string& url) {
    auto endpoint = bridge::parse_endpoint_url(url);
    if (!endpoint) {
        stderr_line("[orvyne-mcp stdio bridge] fatal: " + endpoint.error());
        return 1;
    }
    boost::asio::io_context io;
    try {
        StdioBridge bridge(io, url, std::move(*endpoint));
        bridge.start();
        // Handlers catch their own failures; this is the last line of defence,
        // and the loop goes on after it.
        for (;;) {
            try {
                io.run();
                break;
            } catch (const std::exception& e) {
                bridge_diag(std::string("remote transport error: internal error: ") + e.what());
            }
        }
        bridge.finish_output();
    } catch (const std::exception& e) {
        stderr_line(std::string("[orvyne-mcp stdio bridge] fatal: ") + e.what());
        return 1;
    }
    return 0;
}

}  // namespace orvyne::service
