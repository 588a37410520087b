// The body a relaying instance posts to the primary's /update for one tree
// message, written while the message's bytes arrive: no DOM, and no copy of
// the message besides the body itself.
//
// The body is {"data":<data>,"browserId":<id>,"browserBrand":<brand>}, compact,
// "data" left out when the message has none. <data> is written as the
// primary writes data it stores: no blanks, strings with only the quote, the
// backslash and control characters escaped, numbers as JavaScript prints
// them (common/json_number.h: integers keep all their digits, a number
// beyond the double range is null), and of members with the same name in
// one object the last value at the first one's place. <id> and <brand>
// follow the missing-or-empty rule of tree messages ("unknown", "Unknown";
// a value that is no string as its compact JSON text; a number that is
// written null counts as empty).
//
// Refused: text that is not one JSON value, invalid UTF-8, nesting deeper
// than kMaxJsonDepth. A UTF-8 byte order mark before the value is skipped.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace orvyne::service {

class RelayBodyBuilder {
public:
    // `size_hint`: the message's size when known; the body is about as long.
    explicit RelayBodyBuilder(std::size_t size_hint = 0);
    ~RelayBodyBuilder();
    RelayBodyBuilder(const RelayBodyBuilder&) = delete;
    RelayBodyBuilder& operator=(const RelayBodyBuilder&) = delete;

    // Reads the next piece of the message. A failure is final.
    Result<void> feed(std::string_view text);
    // Ends the message.
    Result<void> finish();

    // After finish(): the message is an object whose "type" is the string
    // "treeUpdate" or "treeResponse".
    bool tree_message() const;
    // After finish(): the sender, defaults applied.
    std::string browser_id() const;
    std::string browser_brand() const;
    // After finish(), once: the body.
    std::string take_body();

    // Bytes held for the body so far (its buffer's capacity).
    std::size_t held() const;

private:
    struct Handler;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::size_t fed_ = 0;
    bool failed_ = false;
    std::string bom_;  // the first bytes, until they are known not to be a byte order mark
    bool started_ = false;
    Result<void> write(std::string_view text);
};

}  // namespace orvyne::service
