// Sequences of requests to the endpoint's routes. The input is split at
// '\n\n' into requests; each starts with one byte choosing method, route and
// headers (a session id seen in an earlier answer can be sent back), and the
// rest is the body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "service/endpoint/endpoint.h"
#include "service/tools/tools.h"

using namespace orvyne::service;
using namespace orvyne::service::endpoint;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(bytes), size);
    // The clock is a plain counter that only the loop below moves. It advances 300 ms per request,
    // so four requests add 1200 ms, more than the idle_ms of 1000 set below, and a single input
    // can carry sessions past that span.
    BrowserCache cache;
    std::int64_t clock = 1700000000000;
    EndpointDeps d;
    d.cache = &cache;
    // The extension is always reported connected, and snapshots, logs and diagnostics are dropped.
    d.extension_connected = [] { return true; };
    d.store_snapshot = [](const std::string&, const std::string&, DataSnapshot) {};
    d.create_server = tools::mcp_server_factory(cache);
    d.write_log = [](const std::string&) {};
    d.diagnostic = [](const std::string&) {};
    d.now_ms = [&] { return clock; };
    // A limit of four sessions can be reached by a few POSTs in one input.
    d.sessions.max_sessions = 4;
    d.sessions.idle_ms = 1000;
    Endpoint ep(std::move(d));

    static const char* methods[] = {"POST", "GET", "DELETE", "PUT"};
    static const char* targets[] = {"/mcp", "/update", "/health", "/debug"};
    std::vector<std::string> sessions;
    while (!input.empty()) {
        // If no "\n\n" is found, the whole rest is the last request and input becomes empty, which
        // ends the loop; otherwise both newlines are skipped.
        auto cut = input.find("\n\n");
        std::string_view piece = input.substr(0, cut);
        input = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 2);
        // Back-to-back separators such as "\n\n\n\n" give empty pieces, which have no selector
        // byte and are skipped.
        if (piece.empty()) continue;
        // The selector byte uses bits 0–1 for the method, bits 2–3 for the target, and bits 4, 5,
        // 6 and 7 for the Accept, Content-Type, session and protocol headers. For example, 0x35
        // gives GET /update with Accept and Content-Type.
        const std::uint8_t choice = static_cast<std::uint8_t>(piece[0]);
        HttpRequest req;
        req.method = methods[choice & 3];
        req.target = targets[(choice >> 2) & 3];
        req.add_header("Host", "127.0.0.1:37421");
        if (choice & 0x10) req.add_header("Accept", "application/json, text/event-stream");
        if (choice & 0x20) req.add_header("Content-Type", "application/json");
        // The non-empty check keeps the modulo off zero. Ids are never removed from the list, so
        // ids that are stale or repeated can also be sent back.
        if ((choice & 0x40) && !sessions.empty()) req.add_header("Mcp-Session-Id", sessions[choice % sessions.size()]);
        if (choice & 0x80) req.add_header("MCP-Protocol-Version", "2025-06-18");
        req.body = std::string(piece.substr(1));
        HttpResponse r = ep.handle(req);
        if (auto id = r.header("mcp-session-id")) sessions.push_back(*id);
        // A streaming answer is closed before the next request is built.
        if (r.stream) r.stream->close();
        clock += 300;
    }
    return 0;
}
