// The last requests to /mcp, oldest first, as shown by /debug.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include <nlohmann/json.hpp>

namespace orvyne::service::endpoint {

using ojson = nlohmann::ordered_json;

class RequestRing {
public:
    explicit RequestRing(std::size_t capacity = 10) : capacity_(capacity) {}

    void add(ojson entry);
    // {"recentRequests":[...]} with the entries oldest first.
    ojson dump_object() const;
    std::size_t size() const { return entries_.size(); }

private:
    std::size_t capacity_;
    std::deque<ojson> entries_;
};

}  // namespace orvyne::service::endpoint
