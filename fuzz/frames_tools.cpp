// Native-messaging bytes from the extension, then every tool over whatever
// reached the cache. The input's first byte picks the split into chunks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>

#include "service/extension/extension_link.h"
#include "service/io/stdio.h"
#include "service/mcp/jsonrpc.h"
#include "service/tools/tools.h"

namespace {

using namespace orvyne::service;

// Output toward the extension is thrown away, and a blocking flush reports nothing written.
struct NullOut : StdoutWriter {
    void write(std::string) override {}
    std::size_t flush_blocking(std::chrono::steady_clock::time_point) override { return 0; }
};

// This class keeps the handlers that start receives, so the fuzzer can drive them directly: data
// for each chunk and end for end of input. The pause, resume and stop calls do nothing.
struct HandIn : StdinReader {
    DataHandler data;
    EndHandler end;
    void start(DataHandler d, EndHandler e) override {
        data = std::move(d);
        end = std::move(e);
    }
    void stop() override {}
    void pause() override {}
    void resume() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return 0;
    // The chunk size runs from 1 to 64. For example, a first byte of 70 gives 70 % 64 = 6, so the
    // step is 7.
    const std::size_t step = 1 + bytes[0] % 64;
    std::string_view input(reinterpret_cast<const char*>(bytes) + 1, size - 1);

    boost::asio::io_context io;
    NullOut out;
    HandIn in;
    ExtensionLink::Options options;
    options.diag = [](std::string_view) {};
    options.now_ms = [] { return std::int64_t{1700000000000}; };
    ExtensionLink link(io, out, [](int) {}, options);
    // start must run before the first in.data call, because calling an empty std::function throws.
    link.start(in);
    link.on_listening();
    // The last chunk may be shorter than step, because substr clamps to the end.
    for (std::size_t at = 0; at < input.size(); at += step) in.data(input.substr(at, step));

    // The server reads the cache only after every frame has been fed.
    auto server = tools::createMcpServer(link.cache());
    // The calls cover each tool, and get_tree runs with ghost tabs both on and off.
    const char* calls[] = {
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_browsers","arguments":{}}})",
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_tree","arguments":{"include_ghost_tabs":true}}})",
        R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"get_tree","arguments":{"include_ghost_tabs":false}}})",
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"search_tabs","arguments":{"query":"a"}}})",
        R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"list_libraries","arguments":{}}})",
        R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"get_library","arguments":{"library_id":"l"}}})",
        R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"get_global_notes","arguments":{}}})",
    };
    for (const char* call : calls) {
        const auto request = ojson::parse(call);
        const auto answer = server->handle(request);
        // The answer sent as text, in pieces, is the same answer.
        const auto text_answer = server->handle_text(request);
        // Both entry points must agree on whether there is an answer at all, and the flattened
        // text must equal the dumped object byte for byte.
        if (answer.has_value() != text_answer.has_value()) __builtin_trap();
        if (answer && text_answer->flatten() != mcp::jsonrpc::dump(*answer)) __builtin_trap();
        // Whatever came in, every answer that was served is well-formed JSON.
        if (!answer || !answer->contains("result")) continue;
        const auto& result = (*answer)["result"];
        // Only successful tool results are checked: JSON-RPC errors and results with isError set
        // are skipped.
        if (result.value("isError", false)) continue;
        const auto& text = result["content"][0]["text"].get_ref<const std::string&>();
        if (!ojson::accept(text)) __builtin_trap();
    }
    // Ending input and then polling runs, without blocking, whatever handlers the link queued on
    // io.
    in.end();
    io.poll();
    return 0;
}
