/*
 * Starts the local HTTP service in host mode. It builds an Endpoint's dependencies from the
 * extension link and the event loop, wraps the endpoint in an HttpServer, and listens on loopback.
 * If the port is taken, it starts a Relay and hands the link a callback that sends data through
 * it.
 */
#include "service/endpoint/host_endpoint.h"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include "platform/platform.h"
#include "service/log/log.h"
#include "service/tools/tools.h"

namespace orvyne::service::endpoint {

HostEndpoint::HostEndpoint(boost::asio::io_context& io, ExtensionLink& link, unsigned short port)
    : io_(io), link_(link), port_(port) {}

HostEndpoint::~HostEndpoint() {
    // server_ is empty after a failed listen, including in relay mode.
    if (server_) server_->stop();
}

std::optional<int> HostEndpoint::start() {
    EndpointDeps deps;
    deps.cache = &link_.cache();
    // The endpoint lives as long as its last connection, which may be
    // longer than this object: it refers to the link and the loop only.
    deps.extension_connected = [&link = link_] { return link.connected(); };
    deps.store_snapshot = [&link = link_](const std::string& id, const std::string& brand, DataSnapshot data) {
        link.storeSnapshot(id, brand, std::move(data));
    };
    // Deferred work is posted to the same io_context, so each /update slice runs on a later turn
    // of the loop.
    deps.defer = [&io = io_](std::function<void()> f) { boost::asio::post(io, std::move(f)); };
    deps.create_server = tools::mcp_server_factory(link_.cache());
    deps.write_log = [](const std::string& line) { writeLog(line); };
    deps.diagnostic = [](const std::string& line) { stderr_line(line); };
    deps.port = port_;
    server_ = std::make_shared<HttpServer>(io_, std::make_shared<Endpoint>(std::move(deps)));

    const std::string port = std::to_string(port_);
    auto ec = server_->listen(port_);
    if (!ec) {
        server_->start();
        host_diag("Listening on http://127.0.0.1:" + port + "/mcp");
        link_.on_listening();
        return std::nullopt;
    }
    // The failed server is dropped before choosing relay mode or reporting the error.
    server_.reset();
    if (ec == boost::asio::error::address_in_use) {
        host_diag("Port " + port + " in use \u2014 relaying to existing instance.");
        relay_ = std::make_unique<Relay>(io_, [](const std::string& line) { stderr_line(line); }, port_);
        // The callback holds the raw Relay pointer, and relay_ keeps that Relay for this object's
        // lifetime.
        link_.begin_relay([relay = relay_.get()](std::string body, const std::string& id, const std::string& brand) {
            relay->send(std::move(body), id, brand);
        });
        return std::nullopt;
    }
    host_diag("HTTP error: " + ec.message());
    // Both earlier paths return nullopt, which means keep running.
    return 1;
}

}  // namespace orvyne::service::endpoint
