/*
 * Turns the command-line URL into the resolver host, decimal port, request target and Host header
 * value of an EndpointUrl, using Boost.URL's parser and refusing anything but an absolute http URL
 * with a non-empty host.
 */
#include "service/bridge/endpoint_url.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace orvyne::service::bridge {

Result<EndpointUrl> parse_endpoint_url(std::string_view url) {
    auto parsed = boost::urls::parse_uri(url);  // absolute: a scheme is required
    if (!parsed) return fail("invalid URL \"" + std::string(url) + "\": " + parsed.error().message());
    boost::urls::url_view u = *parsed;
    if (u.scheme_id() != boost::urls::scheme::http)
        return fail("unsupported URL \"" + std::string(url) + "\": only http URLs are supported");
    if (!u.has_authority() || u.encoded_host().empty())
        return fail("invalid URL \"" + std::string(url) + "\": it names no host");
    EndpointUrl out;
    // Without the brackets of an IPv6 literal, percent-decoded.
    out.host = u.host_address();
    out.port = "80";
    if (u.has_port() && !u.port().empty()) {
        std::string_view digits = u.port();
        // The loop stops once n passes 65535, so a long digit string cannot overflow; "70000"
        // breaks at 70000 and fails, "0" fails, and "080" is stored as "80".
        unsigned long n = 0;
        for (char c : digits) {
            n = n * 10 + static_cast<unsigned long>(c - '0');  // the grammar allows digits only
            if (n > 65535) break;
        }
        if (n == 0 || n > 65535) return fail("invalid URL \"" + std::string(url) + "\": bad port");
        out.port = std::to_string(n);
    }
    out.target = std::string(u.encoded_target());
    if (out.target.empty() || out.target.front() != '/') out.target.insert(0, "/");
    // Kept as written, with IPv6 brackets and the port's own digits, such as "h:080", unlike port
    // above.
    out.host_header = std::string(u.encoded_host_and_port());
    return out;
}

}  // namespace orvyne::service::bridge
