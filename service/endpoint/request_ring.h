// The last requests to /mcp, oldest first, as shown by /debug; and how a
// request is shown there and in the log. A request is shown, never kept: its
// body as the first kShownBodyBytes of text with its full size, so ten huge
// requests cost ten kilobytes, and the headers a client authenticates with
// as "[redacted]".
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvyne::service::endpoint {

using ojson = nlohmann::ordered_json;

inline constexpr std::size_t kShownBodyBytes = 1024;

// At most the first kShownBodyBytes of the body, cut before a character
// that would not fit whole, as valid UTF-8 (a byte that is not becomes
// U+FFFD); a longer body is followed by " … [N bytes]", N its whole size.
std::string body_excerpt(std::string_view body);

// The text on one line: control characters (line breaks included) written
// as JSON escapes, so a request can never add lines of its own to the log.
std::string one_line(std::string_view text);

// Header names mapped to values, in order, with the values of
// Authorization, Proxy-Authorization and Cookie shown as "[redacted]".
ojson shown_headers(const std::vector<std::pair<std::string, std::string>>& headers);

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
