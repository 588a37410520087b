// What Boost.JSON's event parser asks of every handler besides its events:
// size limits (none of the parser's own: each caller bounds its input and
// nesting itself) and the types the events use.
#pragma once

#include <cstddef>

#include <boost/json/error.hpp>
#include <boost/json/string_view.hpp>

namespace orvyne {

struct JsonEventHandlerBase {
    constexpr static std::size_t max_object_size = std::size_t(-1);
    constexpr static std::size_t max_array_size = std::size_t(-1);
    constexpr static std::size_t max_key_size = std::size_t(-1);
    constexpr static std::size_t max_string_size = std::size_t(-1);
    using ec_t = boost::json::error_code;
    using sv = boost::json::string_view;
};

}  // namespace orvyne
