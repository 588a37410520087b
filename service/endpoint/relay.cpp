#include "service/endpoint/relay.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "service/log/log.h"

namespace orvyne::service::endpoint {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// A stalled primary must not pin a relayed update forever.
constexpr auto kRelayTimeLimit = std::chrono::seconds(60);

class RelayPost : public std::enable_shared_from_this<RelayPost> {
public:
    RelayPost(asio::io_context& io, std::shared_ptr<Relay::Queue> queue,
              std::function<void(const std::string&)> diagnostic, unsigned short port, const OwnerLookup& owners,
              std::string body, std::string brand)
        : stream_(io),
          queue_(std::move(queue)),
          diagnostic_(std::move(diagnostic)),
          port_(port),
          owners_(owners),
          brand_(std::move(brand)) {
        req_.method(http::verb::post);
        req_.target("/update");
        req_.version(11);
        req_.set(http::field::host, "127.0.0.1:" + std::to_string(port));
        req_.set(http::field::content_type, "application/json");
        req_.body() = std::move(body);
        req_.keep_alive(false);
        req_.prepare_payload();
    }

    void start() {
        stream_.expires_after(kRelayTimeLimit);
        stream_.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_),
                              [self = shared_from_this()](error_code ec) { self->on_connect(ec); });
    }

private:
    void on_connect(error_code ec) {
        if (ec) return fail(ec);
        if (auto refused = foreign_listener(stream_.socket(), owners_)) {
            diagnostic_("[orvyne-mcp] " + *refused);
            return finish();
        }
        http::async_write(stream_, req_,
                          [self = shared_from_this()](error_code ec, std::size_t) { self->on_write(ec); });
    }

    void on_write(error_code ec) {
        if (ec) return fail(ec);
        http::async_read_header(stream_, buffer_, parser_,
                                [self = shared_from_this()](error_code ec, std::size_t) { self->on_head(ec); });
    }

    void on_head(error_code ec) {
        if (ec) return fail(ec);
        diagnostic_(host_line("Relayed tree update from " + brand_ + "."));
        finish();
    }

    void fail(error_code ec) {
        diagnostic_(host_line("Relay error: " + ec.message()));
        finish();
    }

    void finish();

    beast::tcp_stream stream_;
    std::shared_ptr<Relay::Queue> queue_;
    std::function<void(const std::string&)> diagnostic_;
    unsigned short port_;
    const OwnerLookup& owners_;  // the queue's, which outlives the post
    std::string brand_;
    http::request<http::string_body> req_;
    beast::flat_buffer buffer_;
    http::response_parser<http::empty_body> parser_;
};

}  // namespace

class Relay::Queue : public std::enable_shared_from_this<Relay::Queue> {
public:
    Queue(asio::io_context& io, std::function<void(const std::string&)> diagnostic, unsigned short port,
          OwnerLookup owners)
        : io_(io), diagnostic_(std::move(diagnostic)), port_(port), owners_(std::move(owners)) {}

    void push(std::string browserId, std::string body, std::string brand) {
        auto same = std::find_if(waiting_.begin(), waiting_.end(),
                                 [&](const Waiting& w) { return w.browserId == browserId; });
        if (same != waiting_.end()) waiting_.erase(same);
        waiting_.push_back(Waiting{std::move(browserId), std::move(body), std::move(brand)});
        if (!in_flight_) do_post();
    }

    void on_post_done() {
        in_flight_ = false;
        if (!waiting_.empty()) do_post();
    }

private:
    struct Waiting {
        std::string browserId, body, brand;
    };

    void do_post() {
        Waiting next = std::move(waiting_.front());
        waiting_.pop_front();
        in_flight_ = true;
        std::make_shared<RelayPost>(io_, shared_from_this(), diagnostic_, port_, owners_, std::move(next.body),
                                    std::move(next.brand))
            ->start();
    }

    asio::io_context& io_;
    std::function<void(const std::string&)> diagnostic_;
    unsigned short port_;
    OwnerLookup owners_;
    std::deque<Waiting> waiting_;  // at most one per browser
    bool in_flight_ = false;
};

namespace {
void RelayPost::finish() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
    queue_->on_post_done();
}
}  // namespace

Relay::Relay(asio::io_context& io, std::function<void(const std::string&)> diagnostic, unsigned short port,
             OwnerLookup owners)
    : queue_(std::make_shared<Queue>(io, std::move(diagnostic), port, std::move(owners))) {}

void Relay::send(std::string body, const std::string& browserId, const std::string& browserBrand) {
    queue_->push(browserId, std::move(body), browserBrand);
}

}  // namespace orvyne::service::endpoint
