// Incremental parser for the text/event-stream format: lines end with CR LF,
// LF or CR (also when a CR LF pair is split between chunks), ':' starts a
// comment, "data" lines join with a line feed, a blank line dispatches the
// event. Only events that carry data are returned, which is all the MCP
// transport looks at.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace orvyne::service::bridge {

struct SseEvent {
    std::string event;  // empty when the stream named no type
    std::string data;
    std::string id;     // last event id in force when this event was dispatched
    bool operator==(const SseEvent&) const = default;
};

class SseParser {
public:
    // max_event_bytes bounds the data of one event and any single line.
    explicit SseParser(std::size_t max_event_bytes) : max_(max_event_bytes) {}

    // Returns the events completed by this chunk, or a failure once an event
    // grows past the limit; after a failure the stream should be dropped.
    Result<std::vector<SseEvent>> feed(std::string_view chunk);

    // Bytes of an event that is not complete yet have been fed.
    bool holds_partial_event() const { return !head_.empty() || !partial_.empty() || has_data_; }

    // The reconnection delay the server asked for with "retry", if any.
    std::optional<unsigned long> retry_ms() const { return retry_ms_; }

private:
    Result<std::vector<SseEvent>> process(std::string_view chunk);
    void line(std::string_view l, std::vector<SseEvent>& out);

    std::size_t max_;
    std::string head_;     // bytes held while the byte-order mark is undecided
    std::string partial_;
    std::string data_;
    std::string event_;
    std::string id_;
    bool has_data_ = false;
    bool after_cr_ = false;   // the previous chunk ended in CR: a leading LF belongs to it
    bool bom_checked_ = false;
    std::optional<unsigned long> retry_ms_;
};

}  // namespace orvyne::service::bridge
