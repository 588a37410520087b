// The bridge's input parsers: standard-input lines (and each line as a
// JSON-RPC message), the event stream, a JSON body, and the endpoint URL.
// The first byte picks the chunk size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "service/bridge/http_client.h"
#include "service/bridge/jsonrpc_message.h"
#include "service/bridge/line_splitter.h"
#include "service/bridge/sse_parser.h"

using namespace orvyne::service::bridge;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t step = 1 + bytes[0] % 32;
    std::string_view input(reinterpret_cast<const char*>(bytes) + 1, size - 1);

    LineSplitter lines(4096);
    SseParser events(4096);
    for (std::size_t at = 0; at < input.size(); at += step) {
        auto chunk = input.substr(at, step);
        for (auto& line : lines.feed(chunk)) {
            if (line) (void)parse_message(*line);
        }
        if (auto got = events.feed(chunk)) {
            for (auto& ev : *got) (void)parse_message(ev.data);
        }
    }
    (void)parse_messages(input);
    (void)parse_endpoint_url(input);
    return 0;
}
