// The endpoint the bridge relays to, as given on the command line.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace orvyne::service::bridge {

// Where requests go, worked out once from the URL given on the command line.
struct EndpointUrl {
    std::string host;         // for the resolver: no brackets around IPv6
    std::string port;         // decimal
    std::string target;       // path and query, at least "/"
    std::string host_header;  // host[:port] as written in the URL
};

// Accepts an absolute http URL with a host. The failure text names the URL
// and what is wrong with it.
Result<EndpointUrl> parse_endpoint_url(std::string_view url);

}  // namespace orvyne::service::bridge
