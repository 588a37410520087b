// Relay mode: each tree message of this instance's extension is posted to
// /update of the instance that holds the port. One post is in flight at a
// time, so updates arrive in the order they were sent. While one is in
// flight, only the newest data set of each browser waits: an older one that
// was not sent yet is dropped, since the primary would only replace it. No
// retry: a failed post is reported and that update is lost. Nothing is sent
// to a port held by another user's program: the holder is checked on each
// connection before the body goes out.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "common/product.h"
#include "service/io/socket_owners.h"

namespace orvyne::service::endpoint {

class Relay {
public:
    // diagnostic receives whole "[orvyne-mcp] ..." lines.
    Relay(boost::asio::io_context& io, std::function<void(const std::string&)> diagnostic,
          unsigned short port = kDefaultPort, OwnerLookup owners = system_owner_lookup());

    // Posts `body` ({"data":...,"browserId":...,"browserBrand":...}, as
    // RelayBodyBuilder makes it) for the browser `browserId`.
    void send(std::string body, const std::string& browserId, const std::string& browserBrand);

    class Queue;

private:
    std::shared_ptr<Queue> queue_;  // also held by the post in flight
};

}  // namespace orvyne::service::endpoint
