// orvyne-mcp-service: the browser extension's native-messaging host (host
// mode) or, started with --stdio-mcp <url>, a bridge between an AI client's
// standard streams and the local MCP endpoint (bridge mode).
//
// Host mode keeps standard output for native-messaging frames alone: every
// human-readable line goes to standard error.
#include <csignal>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "platform/platform.h"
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
Mode choose_mode(const std::vector<std::string_view>& args) {
    Mode mode;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--stdio-mcp") continue;
        mode.bridge = true;
        if (i + 1 < args.size() && !args[i + 1].empty())
            mode.url = std::string(args[i + 1]);
        else
            mode.usage_error = true;
        break;
    }
    return mode;
}

int run_host(const std::string& log_path) {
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
    endpoint::HostEndpoint http(io, link);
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
#ifdef SIGPIPE
    // A reader that has gone (the browser, or the AI client) must show up as
    // a failed write, not kill the process: only the end of standard input
    // means disconnect.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    try {
        std::string log_path = log_file_path(orvyne::system_platform());

        std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        Mode mode = choose_mode(args);
        if (mode.usage_error) {
            stderr_line("Error: --stdio-mcp requires a URL argument");
            stderr_line("Usage: orvyne-mcp-service --stdio-mcp http://localhost:37421/mcp");
            return 1;
        }
        if (mode.bridge) return run_stdio_bridge(mode.url);
        return run_host(log_path);
    } catch (const std::exception& e) {
        host_diag(std::string("Fatal error: ") + e.what());
    } catch (...) {
        host_diag("Fatal error");
    }
    return 1;
}
