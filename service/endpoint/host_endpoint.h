// Host mode's side of the local endpoint: listen on 127.0.0.1, or relay to
// the instance that already does.
//
// The port is 37421. ORVYNE_MCP_PORT may name another one, so that tests and
// benchmarks on a shared machine do not meet a real service (or each other).
#pragma once

#include <memory>
#include <optional>

#include <boost/asio/io_context.hpp>

#include "common/service_port.h"
#include "platform/platform.h"
#include "service/endpoint/endpoint.h"
#include "service/endpoint/http_server.h"
#include "service/endpoint/relay.h"
#include "service/extension/extension_link.h"

namespace orvyne::service::endpoint {

using orvyne::configured_port;

class HostEndpoint {
public:
    HostEndpoint(boost::asio::io_context& io, ExtensionLink& link, unsigned short port);
    ~HostEndpoint();

    // Listens and tells the link (flag, "Listening on" line, getTree); a taken
    // port turns relay mode on instead. Any other server error writes the
    // "HTTP error" line and returns exit code 1.
    std::optional<int> start();

private:
    boost::asio::io_context& io_;
    ExtensionLink& link_;
    unsigned short port_;
    std::shared_ptr<HttpServer> server_;
    std::unique_ptr<Relay> relay_;
};

}  // namespace orvyne::service::endpoint
