// Splits the standard-input byte stream into lines: a line feed ends a line,
// a carriage return right before it is dropped, and an unfinished line waits
// for the next chunk. A line longer than the limit is refused whole: its bytes
// are skipped up to the next line feed and one failure is reported for it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace orvyne::service::bridge {

class LineSplitter {
public:
    explicit LineSplitter(std::size_t max_line_bytes) : max_(max_line_bytes) {}

    // Returns the lines completed by this chunk, in order; an over-long line
    // appears as a failure in its place.
    std::vector<Result<std::string>> feed(std::string_view chunk);

    // Bytes of the unfinished line held back so far.
    std::size_t pending() const { return partial_.size(); }

private:
    std::size_t max_;
    std::string partial_;
    bool skipping_ = false;  // inside an over-long line, until its line feed
};

}  // namespace orvyne::service::bridge
