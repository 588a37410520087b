/*
 * Cuts each chunk at line feeds, appending the pieces to partial_ until a line is complete.
 * skipping_ marks a line already refused as too long, so its later bytes are dropped and only one
 * failure is reported for it.
 */
#include "service/bridge/line_splitter.h"

namespace orvyne::service::bridge {

namespace {
Failure too_long(std::size_t max) {
    return fail("input line longer than " + std::to_string(max) + " bytes");
}
}  // namespace

std::vector<Result<std::string>> LineSplitter::feed(std::string_view chunk) {
    std::vector<Result<std::string>> out;
    while (!chunk.empty()) {
        std::size_t lf = chunk.find('\n');
        std::string_view piece = chunk.substr(0, lf);
        if (!skipping_) {
            // One byte of slack for the CR of a CR LF ending, checked below.
            if (partial_.size() + piece.size() > max_ + 1) {
                std::string().swap(partial_);
                skipping_ = true;
                out.push_back(too_long(max_));
            } else {
                partial_.append(piece);
            }
        }
        if (lf == std::string_view::npos) break;
        chunk.remove_prefix(lf + 1);
        if (skipping_) {
            skipping_ = false;
            continue;
        }
        if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
        // Reached when that extra byte was not a CR: the line is over the limit after all.
        if (partial_.size() > max_) {
            partial_.clear();
            out.push_back(too_long(max_));
            continue;
        }
        // The moved-from string is left in an unspecified state, hence clear().
        out.emplace_back(std::move(partial_));
        partial_.clear();
    }
    return out;
}

}  // namespace orvyne::service::bridge
