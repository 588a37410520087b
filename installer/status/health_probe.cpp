/*
 * Asks a local HTTP service for its status and sorts what comes back. probe_health builds a Probe
 * with its own io_context, where one steady_timer bounds connecting, writing and reading together;
 * when it expires it closes the socket, which ends any pending operation. Reads collect in answer_
 * until parse_head and Content-Length show the answer is whole, the peer closes, or more than
 * kMaxAnswerBytes have arrived. outcome then sorts the result by connection and completeness, and
 * passes a complete answer's status, Content-Type and body to judge_health_answer, which checks
 * the JSON shape.
 */
#include "installer/status/health_probe.h"

#include <array>
#include <charconv>
#include <functional>
#include <optional>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "common/ascii.h"

namespace orvyne::installer {

namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using Kind = HealthAnswer::Kind;

// Checked after each append, so the answer can pass this limit by up to one read buffer (4096
// bytes) before reading stops.
constexpr std::size_t kMaxAnswerBytes = 1u << 20;

// status stays 0 when the first line is not an HTTP/1.x status line, and judge_health_answer
// reports 0 as not HTTP.
struct ParsedAnswer {
    int status = 0;
    std::string content_type;
    std::optional<std::size_t> content_length;
    std::size_t body_start = 0;
};

// The head of an HTTP/1.x answer once it is complete; nullopt while it is not
// (or when it is not HTTP at all, which the caller finds out at the end).
std::optional<ParsedAnswer> parse_head(std::string_view text) {
    // The head ends at the first blank line, and body_start points just past it: a 40-byte head
    // puts it at 44.
    auto end = text.find("\r\n\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    ParsedAnswer a;
    a.body_start = end + 4;
    std::string_view head = text.substr(0, end);
    auto line_end = head.find("\r\n");
    std::string_view status_line = head.substr(0, line_end);
    // The code sits at bytes 9 to 11, so "HTTP/1.1 200 OK" gives 200. A shorter or non-HTTP line
    // leaves status at 0, but the head is still returned, so the answer can still count as
    // complete.
    if (!status_line.starts_with("HTTP/1.") || status_line.size() < 12) return a;
    std::from_chars(status_line.data() + 9, status_line.data() + 12, a.status);
    // Walks the header lines after the status line. Lines without a colon are skipped, names are
    // compared in lower case, and a repeated header keeps its last value.
    while (line_end != std::string_view::npos) {
        head.remove_prefix(line_end + 2);
        line_end = head.find("\r\n");
        std::string_view line = head.substr(0, line_end);
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name = ascii_lower(line.substr(0, colon));
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        if (name == "content-type") a.content_type = std::string(value);
        if (name == "content-length") {
            std::size_t n = 0;
            auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            // The whole trimmed value must parse: "12" is taken, while "12abc" or an empty value
            // leaves the length unknown.
            if (ec == std::errc() && p == value.data() + value.size()) a.content_length = n;
        }
    }
    return a;
}

// One probe on its own io_context: connect, send, read until the answer is
// whole or the peer closes, all under one deadline.
class Probe {
public:
    Probe(unsigned short port, std::chrono::milliseconds timeout)
        : socket_(io_), timer_(io_), port_(port), timeout_(timeout) {}

    // Arms the deadline before connecting. io_.run returns only when the timer and all socket work
    // have finished, so the flags outcome reads are final.
    HealthAnswer run() {
        timer_.expires_after(timeout_);
        timer_.async_wait([this](error_code ec) {
            // An error here means finish cancelled the timer. Only a real expiry marks the
            // time-out and closes the socket, which aborts the connect or read in progress.
            if (ec) return;
            timed_out_ = true;
            error_code ignored;
            socket_.close(ignored);
        });
        socket_.async_connect({asio::ip::address_v4::loopback(), port_}, [this](error_code ec) { on_connect(ec); });
        io_.run();
        return outcome();
    }

private:
    void on_connect(error_code ec) {
        // A refused connect, or one aborted by the deadline, leaves connected_ false, and outcome
        // reports that as not listening.
        if (ec) {
            connect_failed_ = true;
            return finish();
        }
        connected_ = true;
        // Kept in a member because async_write reads it after this function returns. Connection:
        // close asks the peer to hang up, and that close is what completes an answer without
        // Content-Length.
        request_ = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                   "\r\nAccept: application/json\r\nConnection: close\r\n\r\n";
        asio::async_write(socket_, asio::buffer(request_), [this](error_code ec, std::size_t) {
            if (ec) return finish();
            do_read();
        });
    }

    void do_read() {
        socket_.async_read_some(asio::buffer(buffer_), [this](error_code ec, std::size_t n) {
            // The bytes are kept before the error check, so whatever arrived with the final read
            // still counts.
            answer_.append(buffer_.data(), n);
            if (ec) {
                // Only an orderly close (eof) sets closed_. A socket closed by the deadline
                // reports an abort instead.
                closed_ = ec == asio::error::eof;
                return finish();
            }
            if (whole() || answer_.size() > kMaxAnswerBytes) return finish();
            do_read();
        });
    }

    bool whole() const {
        auto head = parse_head(answer_);
        // Whole only with a known Content-Length and at least that many body bytes. Without a
        // length, only the peer's close ends the answer.
        return head && head->content_length && answer_.size() - head->body_start >= *head->content_length;
    }

    void finish() {
        // Cancelling the timer removes the last pending work, so io_.run can return.
        timer_.cancel();
        error_code ignored;
        socket_.close(ignored);
    }

    HealthAnswer outcome() const {
        HealthAnswer a;
        if (!connected_) {
            // Refused, or no connection in time: nothing takes connections.
            a.kind = Kind::not_listening;
            return a;
        }
        auto head = parse_head(answer_);
        // With Content-Length 2 and two body bytes the answer is complete. With one body byte it
        // is not, and the result is foreign with "an incomplete HTTP answer".
        const bool complete = head && (whole() || (closed_ && !head->content_length));
        if (!complete) {
            // Connected but nothing received is no_answer. Received bytes that do not form a
            // complete answer are foreign.
            a.kind = answer_.empty() ? Kind::no_answer : Kind::foreign;
            if (answer_.empty())
                a.detail = timed_out_ ? "no answer in time" : "closed the connection without answering";
            else
                a.detail = head ? "an incomplete HTTP answer" : "something that is not HTTP";
            return a;
        }
        std::string_view body = std::string_view(answer_).substr(head->body_start);
        // Bytes past Content-Length are dropped before judging.
        if (head->content_length) body = body.substr(0, *head->content_length);
        return judge_health_answer(head->status, head->content_type, body);
    }

    asio::io_context io_;
    asio::ip::tcp::socket socket_;
    asio::steady_timer timer_;
    unsigned short port_;
    std::chrono::milliseconds timeout_;
    std::string request_;
    std::string answer_;
    std::array<char, 4096> buffer_{};
    bool connected_ = false;
    bool connect_failed_ = false;
    bool closed_ = false;
    bool timed_out_ = false;
};

}  // namespace

// Anything short of the expected shape returns foreign with a detail. The checks run top down, and
// one malformed browser entry rejects the whole answer.
HealthAnswer judge_health_answer(int status, std::string_view content_type, std::string_view body) {
    HealthAnswer a;
    a.kind = Kind::foreign;
    if (status != 200) {
        // A status of 404 gives "HTTP 404". A status of 0 means parse_head found no HTTP status
        // line.
        a.detail = status > 0 ? "HTTP " + std::to_string(status) : "something that is not HTTP";
        return a;
    }
    // A non-throwing parse: invalid JSON gives a discarded value rather than an exception.
    auto doc = nlohmann::json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_object()) {
        a.detail =
            content_type.empty() ? "an answer that is not JSON" : "an answer of type " + std::string(content_type);
        return a;
    }
    auto ok = doc.find("ok");
    auto connected = doc.find("extensionConnected");
    auto browsers = doc.find("browsers");
    if (ok == doc.end() || *ok != true || connected == doc.end() || !connected->is_boolean() || browsers == doc.end() ||
        !browsers->is_array()) {
        a.detail = "a JSON answer that is not the service's status";
        return a;
    }
    std::vector<HealthAnswer::Browser> list;
    for (const auto& b : *browsers) {
        if (!b.is_object()) {
            a.detail = "a JSON answer that is not the service's status";
            return a;
        }
        auto brand = b.find("browserBrand");
        auto id = b.find("browserId");
        auto age = b.find("dataAge");
        if (brand == b.end() || !brand->is_string() || id == b.end() || !id->is_string() || age == b.end() ||
            !age->is_number()) {
            a.detail = "a JSON answer that is not the service's status";
            return a;
        }
        // dataAge may be any JSON number and is read as a 64-bit count of milliseconds.
        list.push_back({brand->get<std::string>(), id->get<std::string>(), age->get<std::int64_t>()});
    }
    a.kind = Kind::ours;
    a.extension_connected = connected->get<bool>();
    a.browsers = std::move(list);
    return a;
}

// Each call builds a fresh Probe, so no socket or state carries over between probes.
HealthAnswer probe_health(unsigned short port, std::chrono::milliseconds timeout) { return Probe(port, timeout).run(); }

}  // namespace orvyne::installer
