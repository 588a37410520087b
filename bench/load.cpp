// Keep-alive MCP load: N sessions, each on its own connection and thread,
// each sending the same JSON-RPC request M times after a warm-up. Prints one
// JSON line: count, p50/p99/max latency in ms, requests per second.
//
//   orvyne-bench-load --port P --sessions N --requests M --method tools/call
//                     [--params '{"name":"get_tree","arguments":{}}'] [--warmup W]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct Options {
    unsigned short port = 37421;
    int sessions = 4;
    int requests = 200;
    int warmup = 10;
    std::string method = "tools/list";
    std::string params = "{}";
};

class Session {
public:
    explicit Session(unsigned short port) : stream_(io_) {
        stream_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        stream_.socket().set_option(tcp::no_delay(true));
        host_ = "127.0.0.1:" + std::to_string(port);
    }

    http::response<http::string_body> post(const std::string& body) {
        http::request<http::string_body> req{http::verb::post, "/mcp", 11};
        req.set(http::field::host, host_);
        req.set(http::field::accept, "application/json, text/event-stream");
        req.set(http::field::content_type, "application/json");
        if (!session_.empty()) req.set("Mcp-Session-Id", session_);
        req.keep_alive(true);
        req.body() = body;
        req.prepare_payload();
        http::write(stream_, req);
        http::response_parser<http::string_body> parser;
        parser.body_limit(1024u * 1024 * 1024);
        http::read(stream_, buffer_, parser);
        return parser.release();
    }

    void initialize() {
        auto r = post(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
        if (r.result_int() != 200) throw std::runtime_error("initialize failed: " + std::to_string(r.result_int()));
        session_ = std::string(r["mcp-session-id"]);
        post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    }

private:
    asio::io_context io_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::string host_;
    std::string session_;
};

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--port") o.port = static_cast<unsigned short>(std::stoi(v));
        else if (k == "--sessions") o.sessions = std::stoi(v);
        else if (k == "--requests") o.requests = std::stoi(v);
        else if (k == "--warmup") o.warmup = std::stoi(v);
        else if (k == "--method") o.method = v;
        else if (k == "--params") o.params = v;
        else {
            std::cerr << "unknown option " << k << "\n";
            return 2;
        }
    }
    nlohmann::json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", o.method},
                              {"params", nlohmann::json::parse(o.params)}};
    const std::string body = request.dump();

    std::vector<std::vector<double>> latencies(o.sessions);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<bool> failed{false};
    std::string error;
    std::vector<std::thread> threads;
    Clock::time_point started;
    for (int s = 0; s < o.sessions; ++s) {
        threads.emplace_back([&, s] {
            try {
                Session session(o.port);
                session.initialize();
                for (int i = 0; i < o.warmup; ++i) session.post(body);
                ++ready;
                while (!go) std::this_thread::yield();
                auto& out = latencies[s];
                out.reserve(o.requests);
                for (int i = 0; i < o.requests; ++i) {
                    auto t0 = Clock::now();
                    auto r = session.post(body);
                    auto t1 = Clock::now();
                    if (r.result_int() != 200) throw std::runtime_error("status " + std::to_string(r.result_int()));
                    out.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
                }
            } catch (const std::exception& e) {
                if (!failed.exchange(true)) error = e.what();
                ++ready;
            }
        });
    }
    while (ready < o.sessions) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    started = Clock::now();
    go = true;
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (failed) {
        std::cerr << "load failed: " << error << "\n";
        return 1;
    }
    std::vector<double> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    auto pct = [&](double p) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, static_cast<std::size_t>(p * all.size()))]; };
    nlohmann::json result = {{"count", all.size()},          {"p50_ms", pct(0.50)}, {"p99_ms", pct(0.99)},
                             {"max_ms", all.empty() ? 0.0 : all.back()}, {"rps", all.size() / seconds}};
    std::cout << result.dump() << std::endl;
    return 0;
}
