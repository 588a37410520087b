/*
 * Turns event-stream bytes into events and keeps its state from one chunk to the next. feed strips
 * a leading byte-order mark once, even when the mark is split across chunks, and then hands the
 * bytes to process. process cuts lines at CR, LF or CR LF and keeps an unended tail in partial_.
 * line applies each field to the event being built, and a blank line emits that event if it has
 * data. Both a pending line and an event's data are bounded by max_.
 */
#include "service/bridge/sse_parser.h"

#include <algorithm>

namespace orvyne::service::bridge {

Result<std::vector<SseEvent>> SseParser::feed(std::string_view chunk) {
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (!bom_checked_) {
        // The byte-order mark may itself arrive split: hold a prefix of it.
        head_.append(chunk);
        // When the held bytes are still a proper prefix of the mark, nothing is returned until
        // more arrives. An empty chunk also leaves head_ empty and waiting.
        if (head_.size() < kBom.size() && kBom.starts_with(head_)) return std::vector<SseEvent>{};
        bom_checked_ = true;
        std::string head;
        // Swapping empties head_, so holds_partial_event stops counting these bytes once they are
        // processed.
        head.swap(head_);
        std::string_view rest = head;
        if (rest.starts_with(kBom)) rest.remove_prefix(kBom.size());
        return process(rest);
    }
    return process(chunk);
}

Result<std::vector<SseEvent>> SseParser::process(std::string_view chunk) {
    std::vector<SseEvent> out;
    // When a CR ended the last chunk, a leading LF completes that CR LF pair and is not read as a
    // blank line that would dispatch the event early.
    if (after_cr_ && !chunk.empty()) {
        if (chunk.front() == '\n') chunk.remove_prefix(1);
        after_cr_ = false;
    }
    while (!chunk.empty()) {
        std::size_t end = chunk.find_first_of("\r\n");
        if (end == std::string_view::npos) {
            partial_.append(chunk);
            if (partial_.size() > max_) return fail("event stream line longer than " + std::to_string(max_) + " bytes");
            break;
        }
        std::string_view piece = chunk.substr(0, end);
        bool cr = chunk[end] == '\r';
        chunk.remove_prefix(end + 1);
        if (cr) {
            // A CR at the end of a chunk leaves open whether an LF follows, so after_cr_ defers
            // that check to the next chunk.
            if (chunk.empty()) after_cr_ = true;
            else if (chunk.front() == '\n') chunk.remove_prefix(1);
        }
        if (partial_.empty()) {
            // With nothing pending, the line is read straight from the chunk without copying.
            line(piece, out);
        } else {
            partial_.append(piece);
            if (partial_.size() > max_) return fail("event stream line longer than " + std::to_string(max_) + " bytes");
            std::string whole;
            whole.swap(partial_);
            line(whole, out);
        }
        // This check runs after every line, so many short data lines still hit the limit.
        if (data_.size() > max_) return fail("event stream event larger than " + std::to_string(max_) + " bytes");
    }
    return out;
}

void SseParser::line(std::string_view l, std::vector<SseEvent>& out) {
    if (l.empty()) {
        if (has_data_) {
            // Drops the line feed added after the last data line: "data:a" then "data:b" give
            // "a\nb\n" and return "a\nb". A lone "data:" leaves data_ empty, and no event is
            // returned.
            if (!data_.empty() && data_.back() == '\n') data_.pop_back();
            if (!data_.empty()) out.push_back(SseEvent{event_, data_, id_});
        }
        data_.clear();
        event_.clear();
        has_data_ = false;
        return;
    }
    if (l.front() == ':') return;
    std::size_t colon = l.find(':');
    // A line without a colon is a field name with an empty value.
    std::string_view field = l.substr(0, colon);
    std::string_view value;
    if (colon != std::string_view::npos) {
        value = l.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    }
    if (field == "data") {
        data_.append(value);
        data_.push_back('\n');
        has_data_ = true;
    } else if (field == "event") {
        event_.assign(value);
    } else if (field == "id") {
        // An id containing NUL is ignored and the previous id_ stays in force. id_ is never
        // cleared between events.
        if (value.find('\0') == std::string_view::npos) id_.assign(value);
    } else if (field == "retry") {
        // Fewer than ten digits keeps the value within what unsigned long holds, so stoul cannot
        // overflow. Fields with other names are ignored.
        if (!value.empty() && value.size() < 10 &&
            std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
            retry_ms_ = std::stoul(std::string(value));
    }
}

}  // namespace orvyne::service::bridge
