#include "service/bridge/stdio_bridge.h"

#include <exception>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "service/bridge/http_client.h"
#include "service/bridge/jsonrpc_message.h"
#include "service/bridge/line_splitter.h"
#include "service/io/stdio.h"
#include "service/log/log.h"

namespace orvyne::service {

namespace {

using bridge::ojson;

// An MCP client sends small messages; this bounds what one line may hold.
constexpr std::size_t kMaxInputLine = 16 * 1024 * 1024;

class StdioBridge {
public:
    StdioBridge(boost::asio::io_context& io, const std::string& url, bridge::EndpointUrl endpoint)
        : io_(io),
          url_(url),
          out_(StdoutWriter::create(io)),
          in_(StdinReader::create(io)),
          http_(std::make_shared<bridge::StreamableHttpClient>(io, std::move(endpoint))),
          lines_(kMaxInputLine) {}

    void start() {
        out_->set_error_handler([](const std::string& e) { bridge_diag("reply error: " + e); });
        http_->start([this](const ojson& m) { pass_back(m); },
                     [](const std::string& e) { bridge_diag("remote transport error: " + e); });
        in_->start([this](std::string_view chunk) { on_input(chunk); }, [this] { shut_down(); });
        // Starting the HTTP side sends nothing; the first request goes out
        // with the first message, so this cannot fail here.
        bridge_diag("connected to " + url_);
    }

    void finish_output() { out_->flush_blocking(); }

private:
    void on_input(std::string_view chunk) {
        try {
            for (auto& line : lines_.feed(chunk)) {
                if (!line) {
                    bridge_diag("stdio transport error: " + line.error());
                    continue;
                }
                auto message = bridge::parse_message(*line);
                if (!message) {
                    bridge_diag("stdio transport error: " + message.error());
                    continue;
                }
                forward(std::move(*message));
            }
        } catch (const std::exception& e) {
            bridge_diag(std::string("stdio transport error: ") + e.what());
        }
    }

    void forward(ojson message) {
        ojson id = message.contains("id") ? message["id"] : ojson();
        http_->send(std::move(message), [this, id = std::move(id)](Result<void> delivered) {
            if (delivered) return;
            bridge_diag("forward error: " + delivered.error());
            if (!id.is_null()) write_line(bridge::forward_error_reply(id, delivered.error()));
        });
    }

    void pass_back(const ojson& message) {
        try {
            write_line(message);
        } catch (const std::exception& e) {
            bridge_diag(std::string("reply error: ") + e.what());
        }
    }

    void write_line(const ojson& message) {
        std::string line = message.dump(-1, ' ', false, ojson::error_handler_t::replace);
        line.push_back('\n');
        out_->write(std::move(line));
    }

    void shut_down() {
        bridge_diag("stdin closed, shutting down");
        try {
            in_->stop();
        } catch (const std::exception&) {
        }
        try {
            http_->close();
        } catch (const std::exception&) {
        }
        io_.stop();
    }

    boost::asio::io_context& io_;
    std::string url_;
    std::unique_ptr<StdoutWriter> out_;
    std::unique_ptr<StdinReader> in_;
    std::shared_ptr<bridge::StreamableHttpClient> http_;
    bridge::LineSplitter lines_;
};

}  // namespace

int run_stdio_bridge(const std::string& url) {
    auto endpoint = bridge::parse_endpoint_url(url);
    if (!endpoint) {
        stderr_line("[orvyne-mcp stdio bridge] fatal: " + endpoint.error());
        return 1;
    }
    boost::asio::io_context io;
    try {
        StdioBridge bridge(io, url, std::move(*endpoint));
        bridge.start();
        // Handlers catch their own failures; this is the last line of defence,
        // and the loop goes on after it.
        for (;;) {
            try {
                io.run();
                break;
            } catch (const std::exception& e) {
                bridge_diag(std::string("remote transport error: internal error: ") + e.what());
            }
        }
        bridge.finish_output();
    } catch (const std::exception& e) {
        stderr_line(std::string("[orvyne-mcp stdio bridge] fatal: ") + e.what());
        return 1;
    }
    return 0;
}

}  // namespace orvyne::service
