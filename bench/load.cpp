// Keep-alive MCP load: N sessions, each on its own connection and thread,
// each sending the same JSON-RPC request M times after a warm-up. Prints one
// JSON line: count, p50/p99/max latency in ms, requests per second, the
// answer's size, and for a search its number of results.
//
//   orvyne-bench-load --port P --sessions N --requests M --method tools/call
//                     [--params '{"name":"get_tree","arguments":{}}'] [--warmup W]
//
// How it measures: a request's latency runs from the moment its bytes are
// handed to the socket until the last byte of its answer has been received.
// The answer is read into a buffer each session reuses (no growth by
// reallocation, no body parsing): the head is read up to its blank line and
// must say 200 with a Content-Length, exactly that many body bytes are then
// read, and the body is checked cheaply: it must be a JSON-RPC result for our
// id ({"jsonrpc":"2.0","id":1,"result": ... }) and not an error result. The
// sessions run in parallel on the same cores as the service, so what the
// client costs still shows, but only what any client must spend: the
// receive copies, not an answer's DOM.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

namespace asio = boost::asio;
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

bool iequals_prefix(std::string_view line, std::string_view name) {
    if (line.size() < name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
    return true;
}

class Session {
public:
    explicit Session(unsigned short port) : socket_(io_) {
        socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        socket_.set_option(tcp::no_delay(true));
        host_ = "127.0.0.1:" + std::to_string(port);
        buffer_.resize(64 * 1024);
    }

    struct Answer {
        std::string_view head;
        std::string_view body;
    };

    // Sends one request and reads its whole answer; the views stay valid
    // until the next post.
    Answer post(const std::string& body) {
        std::string req = "POST /mcp HTTP/1.1\r\nHost: " + host_ +
                          "\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json\r\n";
        if (!session_.empty()) req += "Mcp-Session-Id: " + session_ + "\r\n";
        req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        req += body;
        asio::write(socket_, asio::buffer(req));
        return read_answer();
    }

    void initialize() {
        auto r = post(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
        session_ = header(r.head, "mcp-session-id:");
        if (session_.empty()) throw std::runtime_error("initialize gave no session");
        post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    }

private:
    static std::string header(std::string_view head, std::string_view lower_name) {
        std::size_t at = 0;
        while ((at = head.find("\r\n", at)) != std::string_view::npos) {
            at += 2;
            auto line = head.substr(at, head.find("\r\n", at) - at);
            if (iequals_prefix(line, lower_name)) {
                auto v = line.substr(lower_name.size());
                while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
                return std::string(v);
            }
        }
        return {};
    }

    Answer read_answer() {
        // What the previous answer left unread (nothing, with one request at a time).
        std::size_t have = 0;
        std::size_t head_end;
        for (;;) {
            have += socket_.read_some(asio::buffer(buffer_.data() + have, buffer_.size() - have));
            const auto seen = std::string_view(buffer_.data(), have);
            head_end = seen.find("\r\n\r\n");
            if (head_end != std::string_view::npos) break;
            if (have == buffer_.size()) throw std::runtime_error("answer head too long");
        }
        head_end += 4;
        const std::string head(buffer_.data(), head_end);
        if (head.compare(0, 12, "HTTP/1.1 200") != 0 && head.compare(0, 12, "HTTP/1.1 202") != 0)
            throw std::runtime_error("answer: " + head.substr(0, head.find('\r')));
        const std::string length = header(head, "content-length:");
        if (length.empty()) throw std::runtime_error("answer without Content-Length");
        const std::size_t total = head_end + std::stoull(length);
        if (buffer_.size() < total) buffer_.resize(total);
        if (have < total) asio::read(socket_, asio::buffer(buffer_.data() + have, total - have));
        head_ = head;
        return {head_, std::string_view(buffer_.data() + head_end, total - head_end)};
    }

    asio::io_context io_;
    tcp::socket socket_;
    std::vector<char> buffer_;
    std::string head_;
    std::string host_;
    std::string session_;
};

// A cheap check that the body is the successful answer to request 1.
void check(std::string_view body) {
    static constexpr std::string_view start = R"({"jsonrpc":"2.0","id":1,"result":)";
    if (!body.starts_with(start) || !body.ends_with("}"))
        throw std::runtime_error("unexpected answer: " + std::string(body.substr(0, 200)));
    const auto tail = body.substr(body.size() - std::min<std::size_t>(body.size(), 40));
    if (tail.find("\"isError\":true") != std::string_view::npos)
        throw std::runtime_error("error answer: " + std::string(body.substr(0, 300)));
}

// A search answer's result count, from the end of its text ({...,\"count\":N}); -1 for other answers.
long long result_count(std::string_view body) {
    static constexpr std::string_view key = R"(\"count\":)";
    const auto tail = body.substr(body.size() - std::min<std::size_t>(body.size(), 80));
    const auto at = tail.rfind(key);
    if (at == std::string_view::npos) return -1;
    return std::atoll(std::string(tail.substr(at + key.size())).c_str());
}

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
    std::atomic<std::size_t> answer_bytes{0};
    std::atomic<long long> results{-1};
    std::string error;
    std::vector<std::thread> threads;
    Clock::time_point started;
    for (int s = 0; s < o.sessions; ++s) {
        threads.emplace_back([&, s] {
            try {
                Session session(o.port);
                session.initialize();
                for (int i = 0; i < o.warmup; ++i) check(session.post(body).body);
                ++ready;
                while (!go) std::this_thread::yield();
                auto& out = latencies[s];
                out.reserve(o.requests);
                for (int i = 0; i < o.requests; ++i) {
                    auto t0 = Clock::now();
                    auto r = session.post(body);
                    auto t1 = Clock::now();
                    check(r.body);
                    answer_bytes = r.body.size();
                    results = result_count(r.body);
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
    nlohmann::json result = {{"count", all.size()},         {"p50_ms", pct(0.50)},
                             {"p99_ms", pct(0.99)},         {"max_ms", all.empty() ? 0.0 : all.back()},
                             {"rps", all.size() / seconds}, {"answer_bytes", answer_bytes.load()},
                             {"results", results.load()}};
    std::cout << result.dump() << std::endl;
    return 0;
}
