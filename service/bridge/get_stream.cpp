/*
 * Runs the GET exchange that carries the server's SSE stream, reached through Exchange's hooks.
 * on_head checks the status, on_body feeds bytes to the SSE parser and passes each message to the
 * client, and on_complete or on_failure ask the client for a reconnect with an attempt count and
 * the stream's retry time. opened_ and delivered_ record how far the stream got, and they decide
 * both the report text and the attempt count.
 */
#include "service/bridge/get_stream.h"

#include <utility>

namespace orvyne::service::bridge::detail {

GetStream::GetStream(std::shared_ptr<StreamableHttpClient> client, http::request<http::string_body> req, int attempt,
                     std::optional<std::string> session_sent)
    : Exchange(std::move(client), std::move(req)),
      attempt_(attempt),
      session_sent_(std::move(session_sent)),
      sse_(client_limits().max_event_bytes) {}

void GetStream::on_head() {
    const auto& head = parser().get();
    int status = head.result_int();
    // A 405 ends through finish() rather than fail_with, so it is not reported as a failure.
    if (status == 405) return finish();  // the server offers no such stream
    if (status < 200 || status > 299) {
        // A 404 makes the client drop the session id this request carried.
        if (status == 404) client().forget_session(session_sent_);
        return fail_with("Failed to open SSE stream: HTTP " + std::to_string(status) + " " +
                         std::string(head.reason()));
    }
    // From here on, a failure counts as a disconnect of an open stream, which on_failure always
    // reconnects.
    opened_ = true;
    // The body may already be complete with the head, leaving nothing to read.
    if (parser().is_done()) return complete();
    read_more();
}

void GetStream::on_body(std::string_view bytes) {
    auto events = sse_.feed(bytes);
    if (!events) return fail_with("SSE stream disconnected: " + events.error());
    for (auto& ev : *events) {
        auto msg = event_message(ev);
        if (!msg) continue;
        delivered_ = true;
        client().deliver(*msg);
        // Delivering a message can finish this exchange, so no more events from this batch are
        // passed on after that.
        if (finished()) return;
    }
}

// Once any message got through, the count restarts at 0 for the next reconnect.
int GetStream::attempts_so_far() const { return delivered_ ? 0 : attempt_; }

void GetStream::on_complete() { client().schedule_get_reconnect(attempts_so_far(), sse_.retry_ms()); }

void GetStream::on_failure(const std::string& text) {
    if (opened_) {
        client().report("SSE stream disconnected: " + text);
        client().schedule_get_reconnect(attempts_so_far(), sse_.retry_ms());
    } else {
        // A first attempt that never opened is reported in its own words and is not retried; a
        // failed reconnect keeps its attempt_ number for the next try.
        client().report(attempt_ == 0 ? text : "Failed to reconnect SSE stream: " + text);
        if (attempt_ > 0) client().schedule_get_reconnect(attempt_, sse_.retry_ms());
    }
}

}  // namespace orvyne::service::bridge::detail
