// orvyne-mcp-service: the browser extension's native-messaging host (host
// mode) or, started with --stdio-mcp <url>, a bridge between an AI client's
// standard streams and the local MCP endpoint (bridge mode).
//
// Host mode keeps standard output for native-messaging frames alone: every
// human-readable line goes to standard error.
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "common/product.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "service/bridge/stdio_bridge.h"
#include "service/endpoint/host_endpoint.h"
#include "service/extension/extension_link.h"
#include "service/io/stdio.h"
#include "service/log/log.h"

namespace {

using namespace orvyne::service;

struct Mode {
    bool bridge = false;
    std::string url;
    bool usage_error = false;
};

// Only the first --stdio-mcp counts; everything else (such as what a browser
// passes to a native-messaging host) is ignored.
Mode choose_mode(const std::vector<std::string>& args) {
    Mode mode;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--stdio-mcp") continue;
        mode.bridge = true;
        if (i + 1 < args.size() && !args[i + 1].empty())
            mode.url = args[i + 1];
        else
            mode.usage_error = true;
        break;
    }
    return mode;
}

int run_host(orvyne::Platform& platform, const std::string& log_path) {
    // A slow disk must not hold up requests: the file is written off the loop.
    set_process_log(std::make_shared<LogFile>(log_path, system_now_ms, stderr_line, true));

    boost::asio::io_context io;
    auto out = StdoutWriter::create(io);
    auto in = StdinReader::create(io);
    std::optional<int> exit_code;
    ExtensionLink link(io, *out, [&](int code) {
        exit_code = code;
        io.stop();
    });

    link.start(*in);
    // Listening sets the flag and sends getTree; a taken port means relaying.
    endpoint::HostEndpoint http(io, link, endpoint::configured_port(platform));
    if (auto code = http.start()) {
        in->stop();
        out->flush_blocking();
        return *code;
    }

    io.run();
    in->stop();
    out->flush_blocking();
    return exit_code.value_or(0);
}

}  // namespace

int main(int argc, char** argv) {
    // Frames and lines pass unchanged, and a reader that has gone (the
    // browser, or the AI client) shows up as a failed write: only the end of
    // standard input means disconnect.
    orvyne::use_binary_standard_streams();
    // A replaced data set, or one that unread answers kept alive, leaves no
    // memory behind.
    orvyne::return_large_blocks_when_freed();
    try {
        auto& platform = orvyne::system_platform();
        std::string log_path = log_file_path(platform);

        Mode mode = choose_mode(orvyne::command_line_arguments(argc, argv));
        if (mode.usage_error) {
            stderr_line("Error: --stdio-mcp requires a URL argument");
            stderr_line("Usage: orvyne-mcp-service --stdio-mcp http://localhost:" +
                        std::to_string(orvyne::kDefaultPort) + "/mcp");
            return 1;
        }
        if (mode.bridge) return run_stdio_bridge(mode.url);
        return run_host(platform, log_path);
    } catch (const std::exception& e) {
        host_diag(std::string("Fatal error: ") + e.what());
    } catch (...) {
        host_diag("Fatal error");
    }
    return 1;
}
