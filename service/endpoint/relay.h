// Relay mode: each tree message of this instance's extension is posted to
// /update of the instance that holds the port. No retry and no queue: a
// failed post is reported and that update is lost.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

namespace orvyne::service::endpoint {

using ojson = nlohmann::ordered_json;

// {"data":...,"browserId":...,"browserBrand":...}, compact; data left out
// when absent.
std::string relay_body(const ojson* data, const std::string& browserId, const std::string& browserBrand);

class Relay {
public:
    // diagnostic receives whole "[orvyne-mcp] ..." lines.
    Relay(boost::asio::io_context& io, std::function<void(const std::string&)> diagnostic,
          unsigned short port = 37421);

    void send(const ojson* data, const std::string& browserId, const std::string& browserBrand);

private:
    boost::asio::io_context& io_;
    std::function<void(const std::string&)> diagnostic_;
    unsigned short port_;
};

}  // namespace orvyne::service::endpoint
