// A server on an ephemeral loopback port, clients on the same loop, and a
// fake socket-owner table: what the server's and the relay's tests share.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "service/endpoint/http_server.h"
#include "service/tools/tools.h"

namespace orvyne::service::endpoint {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A server on an ephemeral loopback port with short limits, and raw client
// sockets on the same loop.
struct Fixture {
    asio::io_context io;
    BrowserCache cache;
    std::vector<std::string> diags;
    std::vector<std::tuple<std::string, std::string, DataSnapshot>> stored;
    std::vector<std::string> logs;
    std::shared_ptr<Endpoint> endpoint;
    std::shared_ptr<HttpServer> server;
    unsigned short port = 0;

    explicit Fixture(OwnerLookup owners = system_owner_lookup()) {
        ServerLimits limits;
        limits.head = std::chrono::milliseconds(200);
        limits.body = std::chrono::milliseconds(200);
        server_with(deps(), limits, std::move(owners));
    }

    // What the endpoint is given: this fixture's cache, records and tools.
    EndpointDeps deps() {
        EndpointDeps d;
        d.cache = &cache;
        d.extension_connected = [] { return true; };
        d.store_snapshot = [this](const std::string& id, const std::string& brand, DataSnapshot data) {
            stored.emplace_back(id, brand, std::move(data));
        };
        d.diagnostic = [this](const std::string& l) { diags.push_back(l); };
        d.write_log = [this](const std::string& l) { logs.push_back(l); };
        d.create_server = [this] { return tools::createMcpServer(cache); };
        return d;
    }

    // The same endpoint behind a new server with other limits.
    void restart_with(const ServerLimits& limits) {
        server->stop();
        server_with(deps(), limits);
    }

    // Open event streams end while the logs they write to still exist.
    ~Fixture() {
        if (server) server->stop();
    }

    void server_with(EndpointDeps d, ServerLimits limits, OwnerLookup owners = system_owner_lookup()) {
        // The Host guard needs the port: find a free one first.
        tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        port = a.local_endpoint().port();
        a.close();
        d.port = port;
        endpoint = std::make_shared<Endpoint>(std::move(d));
        server = std::make_shared<HttpServer>(io, endpoint, limits, std::move(owners));
        auto ec = server->listen(port);
        EXPECT_FALSE(ec) << ec.message();
        server->start();
    }

    // Sends bytes on a fresh connection and collects everything until the
    // server closes it (or the safety timer fires).
    std::string exchange(const std::string& bytes, bool half_close = false) {
        tcp::socket s(io);
        s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        // Asynchronous: the server runs on this same loop.
        asio::async_write(s, asio::buffer(bytes), [&](boost::system::error_code ec, std::size_t) {
            if (!ec && half_close) s.shutdown(tcp::socket::shutdown_send);
        });
        std::string got;
        read_until(s, got, [] { return false; });
        return got;
    }

    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

    // Reads from a client socket until `enough` holds for what arrived, or
    // the server closes it (or the safety timer fires). True when closed.
    bool read_until(tcp::socket& s, std::string& got, const std::function<bool()>& enough) {
        io.restart();  // the loop may have run out of work since the last read
        std::array<char, 4096> buf{};
        bool closed = false, waiting = true;
        std::function<void()> read = [&] {
            s.async_read_some(asio::buffer(buf), [&](boost::system::error_code ec, std::size_t n) {
                got.append(buf.data(), n);
                if (ec) closed = true;
                if (ec || enough()) {
                    waiting = false;
                    return;
                }
                read();
            });
        };
        read();
        asio::steady_timer safety(io, std::chrono::seconds(20));
        safety.async_wait([&](boost::system::error_code ec) {
            if (!ec) s.close();
        });
        while (waiting) io.run_one();
        safety.cancel();
        io.poll();
        return closed;
    }

    std::string initialize() {
        const std::string body =
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
        auto init = exchange("POST /mcp HTTP/1.1\r\n" + host() +
                             "Accept: application/json, text/event-stream\r\nContent-Type: application/json\r\n"
                             "Connection: close\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body);
        auto at = init.find("mcp-session-id: ");
        EXPECT_NE(at, std::string::npos) << init;
        return at == std::string::npos ? std::string() : init.substr(at + 16, 36);
    }
};

// A fake owner table: the answer for every socket asked about, and what was
// asked.
struct OwnerTable {
    SocketOwnerAnswer answer;
    std::vector<TcpSocketId> asked;
    OwnerLookup lookup() {
        return [this](const TcpSocketId& s) {
            asked.push_back(s);
            return answer;
        };
    }
};

}  // namespace orvyne::service::endpoint
