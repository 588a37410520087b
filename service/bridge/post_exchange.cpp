/*
 * Interprets the answer to one POSTed message and runs its done callback once. on_head() picks a
 * mode from the status and content type: error statuses collect a capped body for the failure
 * text, a 202 or a success answer to a non-request succeeds at once, JSON bodies are gathered and
 * parsed at the end, and event streams are parsed as they arrive. succeed() and report_failure()
 * both empty done_, so whichever runs first decides the outcome and the other does nothing.
 */
#include "service/bridge/post_exchange.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "common/ascii.h"
#include "common/json_depth.h"

namespace orvyne::service::bridge::detail {

namespace {

// "text/event-stream; charset=utf-8" -> "text/event-stream"
std::string media_type(std::string_view content_type) {
    auto semi = content_type.find(';');
    std::string_view essence = content_type.substr(0, semi);
    while (!essence.empty() && (essence.front() == ' ' || essence.front() == '\t')) essence.remove_prefix(1);
    while (!essence.empty() && (essence.back() == ' ' || essence.back() == '\t')) essence.remove_suffix(1);
    // Media types compare case-insensitively, so the result is lowered.
    return ascii_lower(essence);
}

// The most telling part of an error answer: the JSON-RPC error message when
// the body is one, else the body itself, else the status text.
std::string describe_status(const http::response_header<>& head, const std::string& body) {
    std::string text = "HTTP " + std::to_string(head.result_int());
    std::string detail;
    try {
        // A body that is too deep or does not parse falls back to the raw text below.
        if (!json_depth_within(body)) throw std::invalid_argument("too deep");
        auto j = ojson::parse(body);
        if (j.is_object()) {
            auto e = j.find("error");
            if (e != j.end() && e->is_object() && e->contains("message") && (*e)["message"].is_string())
                detail = (*e)["message"].get<std::string>();
            else if (e != j.end() && e->is_string())
                detail = e->get<std::string>();
        }
    } catch (const std::exception&) {
    }
    if (detail.empty()) {
        detail = body;
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r' || detail.back() == ' '))
            detail.pop_back();
    }
    // With an empty body the reason phrase is used, giving "HTTP 500 Internal Server Error"; with
    // no reason either, just "HTTP 500".
    if (detail.empty()) detail = std::string(head.reason());
    return detail.empty() ? text : text + " " + detail;
}

}  // namespace

PostExchange::PostExchange(std::shared_ptr<StreamableHttpClient> client, http::request<http::string_body> req,
                           ojson message, std::optional<std::string> session_sent, StreamableHttpClient::SendDone done)
    : Exchange(std::move(client), std::move(req)),
      message_(std::move(message)),
      session_sent_(std::move(session_sent)),
      done_(std::move(done)),
      sse_(client_limits().max_event_bytes) {
    auto kind = check_message(message_);
    // If check_message fails, both flags stay false, so a success answer to such a message
    // succeeds without waiting for a body.
    is_request_ = kind && *kind == mcp::jsonrpc::Kind::request;
    is_initialized_ =
        kind && *kind == mcp::jsonrpc::Kind::notification && message_["method"] == "notifications/initialized";
}

void PostExchange::on_head() {
    const auto& head = parser().get();
    // An empty value is ignored, and an id is taken even from an error answer.
    if (auto sid = head.find("mcp-session-id"); sid != head.end() && !sid->value().empty())
        client().take_session_id(sid->value());
    int status = head.result_int();
    if (status < 200 || status > 299) {
        if (status == 404) {
            client().forget_session(session_sent_);
            // Only a request that carried a session id counts as having lost it; otherwise the 404
            // is a plain failure.
            if (session_sent_) lost_ = StreamableHttpClient::Lost::session;
        }
        mode_ = Mode::error_body;
        if (parser().is_done()) return complete();
        return read_more();
    }
    if (status == 202) {
        succeed();
        // succeed() runs first, so done reports success before the GET stream is opened.
        if (is_initialized_) client().open_get_stream(0);
        return;
    }
    if (!is_request_) return succeed();  // nothing is expected back
    auto ct = head.find(http::field::content_type);
    std::string type = ct == head.end() ? std::string() : media_type(ct->value());
    if (type == "text/event-stream") {
        mode_ = Mode::sse;
    } else if (type == "application/json") {
        mode_ = Mode::json;
        // A declared length over the limit fails before any body is read; without a length,
        // on_body checks the bytes as they come.
        if (auto len = parser().content_length(); len && *len > client_limits().max_body_bytes)
            return fail_post("answer of " + std::to_string(*len) + " bytes is over the limit of " +
                             std::to_string(client_limits().max_body_bytes));
    } else {
        return fail_post("Unexpected content type: " +
                         (ct == head.end() ? std::string("null") : std::string(ct->value())));
    }
    if (parser().is_done()) return complete();
    read_more();
}

void PostExchange::on_body(std::string_view bytes) {
    switch (mode_) {
    case Mode::error_body: {
        // room never goes below zero: at 60 KiB of a 64 KiB cap, 4 KiB more is kept.
        auto room = client_limits().max_error_body_bytes - std::min(body_.size(), client_limits().max_error_body_bytes);
        body_.append(bytes.substr(0, room));
        // At the cap the answer is treated as complete, so the failure is reported without reading
        // the rest.
        if (body_.size() >= client_limits().max_error_body_bytes) complete();
        return;
    }
    case Mode::json:
        if (body_.size() + bytes.size() > client_limits().max_body_bytes)
            return fail_post("answer is over the limit of " + std::to_string(client_limits().max_body_bytes) + " bytes");
        body_.append(bytes);
        return;
    case Mode::sse: {
        auto events = sse_.feed(bytes);
        if (!events) return fail_post(events.error());
        for (auto& ev : *events) {
            auto msg = event_message(ev);
            if (!msg) continue;
            // An answer has this request's id and a result or error; server requests and
            // notifications on the same stream are passed on and reading goes on.
            bool answers_us = is_request_ && msg->contains("id") && (*msg)["id"] == message_["id"] &&
                              (msg->contains("result") || msg->contains("error"));
            client().deliver(*msg);
            // The message handler may close the client, which cancels this exchange.
            if (finished()) return;
            if (answers_us) {
                // The answer is in; what else the stream might carry was
                // for this request only, so the connection can go.
                succeed();
                return;
            }
        }
        return;
    }
    }
}

void PostExchange::on_complete() {
    switch (mode_) {
    case Mode::error_body:
        return fail_post(describe_status(parser().get(), body_));
    case Mode::json: {
        auto messages = parse_messages(body_);
        if (!messages) return fail_post(messages.error());
        for (const auto& m : *messages) client().deliver(m);
        return succeed();
    }
    case Mode::sse:
        // Had the answer come, succeed() would already have emptied done_, so this failure takes
        // effect only when no answer arrived.
        return fail_post("the event stream ended before the answer");
    }
}

void PostExchange::on_failure(const std::string& text) { report_failure(text); }

void PostExchange::succeed() {
    if (!done_) return;
    auto done = std::move(done_);
    done_ = nullptr;
    // The connection goes back to the pool before done runs, so a send made from done can reuse
    // it.
    finish_keeping_connection();
    done(success(), StreamableHttpClient::Lost::no);
}

void PostExchange::fail_post(const std::string& text) {
    if (!done_) return;
    // fail_with shuts the connection and then reaches report_failure through on_failure.
    fail_with(text);  // calls on_failure
}

void PostExchange::report_failure(const std::string& text) {
    if (!done_) return;
    auto done = std::move(done_);
    done_ = nullptr;
    std::string full = "Error POSTing to endpoint: " + text;
    client().report(full);
    // A failed connect is reported as a lost connection, which lets the caller tell a stopped
    // service from a refused message.
    if (connect_failed()) lost_ = StreamableHttpClient::Lost::connection;
    done(fail(full), lost_);
}

}  // namespace orvyne::service::bridge::detail
