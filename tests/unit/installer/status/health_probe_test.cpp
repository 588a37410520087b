/*
 * Tests probe_health and judge_health_answer. probe_health connects to a loopback port, sends GET
 * /health and sorts whatever comes back into a HealthAnswer kind. judge_health_answer is the step
 * that classifies a status code, content type and body without any socket. OneShotPeer plays
 * whatever listens on the port: it serves one connection on a background thread and records the
 * request head. It then either sends fixed bytes and shuts the socket, or stays silent until the
 * probe closes. request() is read only after the probe has returned, since that call joins the
 * peer thread.
 */
#include "installer/status/health_probe.h"

#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

namespace orvyne::installer {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Kind = HealthAnswer::Kind;

// A loopback peer that takes one connection, reads the request head and
// answers with fixed bytes (then closes), or, with `silent`, holds the
// connection without a word until the probe gives up.
class OneShotPeer {
public:
    // Binding to port 0 lets the system pick a free loopback port, read back with port(). The
    // thread starts in the body, after every member it touches has been initialized.
    OneShotPeer(std::string answer, bool silent = false)
        : acceptor_(io_, {asio::ip::address_v4::loopback(), 0}), answer_(std::move(answer)), silent_(silent) {
        thread_ = std::thread([this] {
            tcp::socket s(io_);
            boost::system::error_code ec;
            // accept blocks until the probe connects; on failure the thread ends and request_
            // stays empty.
            acceptor_.accept(s, ec);
            if (ec) return;
            asio::streambuf head;
            asio::read_until(s, head, "\r\n\r\n", ec);
            // Copies every byte received so far, which may run past the blank line that ends the
            // head.
            request_.assign(asio::buffers_begin(head.data()), asio::buffers_end(head.data()));
            if (silent_) {
                char c;
                s.read_some(asio::buffer(&c, 1), ec);  // until the probe closes
                return;
            }
            asio::write(s, asio::buffer(answer_), ec);
            // Shutting both directions gives the probe end-of-file, which is what lets an answer
            // without Content-Length be read to its end. With an empty answer, the probe sees the
            // connection close with nothing sent.
            s.shutdown(tcp::socket::shutdown_both, ec);
        });
    }
    ~OneShotPeer() {
        if (thread_.joinable()) thread_.join();
    }
    unsigned short port() const { return acceptor_.local_endpoint().port(); }
    // The request as received; complete once the probe has returned.
    std::string request() {
        // Joining first means the peer thread has stopped writing request_ before it is copied.
        if (thread_.joinable()) thread_.join();
        return request_;
    }

private:
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::string answer_;
    bool silent_;
    std::string request_;
    std::thread thread_;
};

// Builds a raw HTTP/1.1 answer. An empty type leaves out Content-Type, and length=false leaves out
// Content-Length, so the body then ends only when the peer closes. For example, http(404,
// "text/html", "<h1>no</h1>") gives a head with "Content-Length: 11" followed by the 11-byte body.
std::string http(int status, const std::string& type, const std::string& body, bool length = true) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
    if (!type.empty()) head += "Content-Type: " + type + "\r\n";
    if (length) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return head + "\r\n" + body;
}

// The status object probe_health accepts as the service's own: ok true, a boolean
// extensionConnected, and browsers whose browserBrand, browserId and dataAge land in brand, id and
// data_age_ms.
const std::string kOurs =
    R"({"ok":true,"extensionConnected":true,"browsers":[{"browserBrand":"Chrome","browserId":"c1","dataAge":3200}]})";

TEST(HealthProbe, AsksLikeALocalClientAndKnowsTheServicesAnswer) {
    OneShotPeer peer(http(200, "application/json", kOurs));
    auto a = probe_health(peer.port());
    EXPECT_EQ(a.kind, Kind::ours) << a.detail;
    EXPECT_TRUE(a.extension_connected);
    ASSERT_EQ(a.browsers.size(), 1u);
    EXPECT_EQ(a.browsers[0].brand, "Chrome");
    EXPECT_EQ(a.browsers[0].id, "c1");
    EXPECT_EQ(a.browsers[0].data_age_ms, 3200);
    // The service refuses any other Host (pages reaching loopback).
    auto req = peer.request();
    // The request line must be exactly GET /health over HTTP/1.1, with the Host header checked
    // next.
    EXPECT_TRUE(req.starts_with("GET /health HTTP/1.1\r\n")) << req;
    EXPECT_NE(req.find("\r\nHost: 127.0.0.1:" + std::to_string(peer.port()) + "\r\n"), std::string::npos) << req;
}

// Without Content-Length the body is read until the peer's shutdown and still counts as ours. With
// Content-Length 100 and only one body byte before the close, the answer counts as incomplete.
TEST(HealthProbe, WhatOtherProgramsAnswerIsForeign) {
    struct Case {
        const char* name;
        std::string answer;
        Kind kind;
        std::string detail;
    } cases[] = {
        {"not found", http(404, "text/html", "<h1>no</h1>"), Kind::foreign, "HTTP 404"},
        {"html page", http(200, "text/html", "<html></html>"), Kind::foreign, "an answer of type text/html"},
        {"other json", http(200, "application/json", R"({"status":"up"})"), Kind::foreign,
         "a JSON answer that is not the service's status"},
        {"read to the end", http(200, "application/json", kOurs, /*length=*/false), Kind::ours, ""},
        {"not http", "SSH-2.0-OpenSSH_9.2\r\n", Kind::foreign, "something that is not HTTP"},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{", Kind::foreign, "an incomplete HTTP answer"},
        {"closes at once", "", Kind::no_answer, "closed the connection without answering"},
    };
    for (const auto& c : cases) {
        OneShotPeer peer(c.answer);
        auto a = probe_health(peer.port());
        EXPECT_EQ(a.kind, c.kind) << c.name << ": " << a.detail;
        EXPECT_EQ(a.detail, c.detail) << c.name;
    }
}

TEST(HealthProbe, APeerThatSaysNothingIsLeftAfterTheTimeOut) {
    OneShotPeer peer("", /*silent=*/true);
    // A 300 ms limit keeps the test short. When it passes, the probe closes its socket, which ends
    // the silent peer's read so the destructor can join.
    auto a = probe_health(peer.port(), std::chrono::milliseconds(300));
    EXPECT_EQ(a.kind, Kind::no_answer);
    EXPECT_EQ(a.detail, "no answer in time");
}

TEST(HealthProbe, AClosedPortIsNotListening) {
    unsigned short port;
    {
        asio::io_context io;
        // Opening an acceptor on port 0 finds a free port, and closing it at the end of the block
        // leaves nothing listening there. The probe reports that as not_listening rather than
        // no_answer.
        tcp::acceptor a(io, {asio::ip::address_v4::loopback(), 0});
        port = a.local_endpoint().port();
    }
    EXPECT_EQ(probe_health(port).kind, Kind::not_listening);
}

TEST(JudgeHealthAnswer, OnlyTheWholeStatusObjectIsOurs) {
    struct Case {
        const char* body;
        bool ours;
    } cases[] = {
        {R"({"ok":true,"extensionConnected":false,"browsers":[]})", true},
        {R"({"ok":true,"extensionConnected":true,"browsers":[{"browserBrand":"B","browserId":"x","dataAge":1.5e3}]})",
         true},
        {R"({"ok":false,"extensionConnected":true,"browsers":[]})", false},
        {R"({"ok":true,"extensionConnected":"yes","browsers":[]})", false},
        {R"({"ok":true,"extensionConnected":true})", false},
        {R"({"ok":true,"extensionConnected":true,"browsers":[{"browserBrand":"B","browserId":"x"}]})", false},
        {R"({"ok":true,"extensionConnected":true,"browsers":[7]})", false},
        {R"([1,2])", false},
        {"", false},
    };
    // Every body is judged with status 200 and a JSON type, so only the body decides. Ours needs
    // ok true, a boolean extensionConnected, and a browsers array whose every element is an object
    // with all three members; dataAge may be written as 1.5e3.
    for (const auto& c : cases) {
        auto a = judge_health_answer(200, "application/json", c.body);
        EXPECT_EQ(a.kind == Kind::ours, c.ours) << c.body;
    }
    // An absent content type is not held against an answer whose body is the status object.
    EXPECT_EQ(judge_health_answer(200, "", R"({"ok":true,"extensionConnected":true,"browsers":[]})").kind, Kind::ours);
    // A non-200 status is reported as "HTTP 503" even when the body would otherwise count as ours.
    EXPECT_EQ(
        judge_health_answer(503, "application/json", R"({"ok":true,"extensionConnected":true,"browsers":[]})").detail,
        "HTTP 503");
}

}  // namespace
}  // namespace orvyne::installer
