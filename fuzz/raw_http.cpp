// Raw bytes on a connection: parsed as the server parses (same limits), then
// handed to the endpoint the way the server does.
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "service/endpoint/endpoint.h"
#include "service/endpoint/http_server.h"
#include "service/tools/tools.h"

namespace http = boost::beast::http;
using namespace orvyne::service;
using namespace orvyne::service::endpoint;

// The endpoint is built with the extension reported absent, and no clock or session settings are
// given.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    BrowserCache cache;
    EndpointDeps d;
    d.cache = &cache;
    d.extension_connected = [] { return false; };
    d.store_snapshot = [](const std::string&, const std::string&, DataSnapshot) {};
    d.create_server = tools::mcp_server_factory(cache);
    d.write_log = [](const std::string&) {};
    d.diagnostic = [](const std::string&) {};
    Endpoint ep(std::move(d));
    // Default-built limits are the ones the server is given here.
    const ServerLimits limits;

    boost::asio::const_buffer rest(bytes, size);
    // Up to eight pipelined requests are parsed from one input, each one starting where the last
    // stopped.
    for (int requests = 0; requests < 8 && rest.size() > 0; ++requests) {
        // A fresh parser is built for each request, so limits and state start anew each time.
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(limits.header_bytes));
        parser.body_limit(kMcpBodyLimit);
        // Eager mode parses the body in the same put call as the header.
        parser.eager(true);
        boost::beast::error_code ec;
        std::size_t used = parser.put(rest, ec);
        // need_more means the input ended mid-message. put_eof then completes the message if it
        // can end there, or sets an error that ends this run.
        if (ec == http::error::need_more) {
            parser.put_eof(ec);
        }
        if (ec || !parser.is_done()) return 0;
        // The buffer moves past only the bytes the parser used, so any trailing bytes begin the
        // next request.
        rest += used;
        auto& msg = parser.get();
        std::size_t fields = 0;
        // Fields are counted, duplicates included, because the parser limits only header bytes.
        for (auto it = msg.begin(); it != msg.end(); ++it) ++fields;
        if (fields > limits.header_count) return 0;
        HttpRequest req;
        req.method = std::string(msg.method_string());
        req.target = std::string(msg.target());
        for (const auto& field : msg) req.add_header(std::string(field.name_string()), field.value());
        // A fixed Host is added after any Host fields the input carried.
        req.add_header("Host", "127.0.0.1:37421");
        req.body = std::move(msg.body());
        HttpResponse r = ep.handle(req);
        if (r.stream) r.stream->close();
    }
    return 0;
}
