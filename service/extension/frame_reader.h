// Native-messaging framing: a 4-byte little-endian payload length, then the
// payload (one UTF-8 JSON value). The same layout goes both ways.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace orvyne::service {

// The browser never sends a host more than 64 MiB in one message; anything
// longer is a broken or hostile prefix and is not buffered.
inline constexpr std::uint32_t kMaxFrameLength = 64u * 1024u * 1024u;

// Cuts a byte stream into frame payloads. Feed it chunks as they arrive:
// several frames in one chunk come out in order; a frame spread over several
// chunks comes out once, when its last byte has arrived. A frame longer than
// the limit is reported once and its bytes are dropped as they arrive; the
// frames after it are read normally.
class FrameReader {
public:
    using FrameHandler = std::function<void(std::string_view payload)>;
    using OversizeHandler = std::function<void(std::uint32_t length)>;

    FrameReader(FrameHandler on_frame, OversizeHandler on_oversize, std::uint32_t max_length = kMaxFrameLength);

    // Payloads may also be taken as they arrive instead of whole: once a
    // frame's prefix is read, `begin(length)` is asked; when it says yes,
    // the payload goes to `piece(bytes, last)` as its bytes come in (`last`
    // true exactly once, with its final bytes, which may be none) and
    // on_frame is not called for it. When it says no, the frame is buffered
    // as usual. Oversize frames never reach `begin`.
    using BeginHandler = std::function<bool(std::uint32_t length)>;
    using PieceHandler = std::function<void(std::string_view bytes, bool last)>;
    void stream_payloads(BeginHandler begin, PieceHandler piece);

    void feed(std::string_view chunk);

    // Bytes held back waiting for the rest of a frame.
    std::size_t buffered() const { return header_.size() + payload_.size(); }

private:
    FrameHandler on_frame_;
    OversizeHandler on_oversize_;
    std::uint32_t max_;
    std::string header_;   // up to 4 prefix bytes
    std::uint32_t length_ = 0;  // valid once header_ holds 4 bytes
    std::string payload_;  // a frame that arrived in pieces
    std::uint64_t skip_ = 0;  // bytes of an oversize frame still to drop
    BeginHandler begin_;
    PieceHandler piece_;
    bool streaming_ = false;
    std::uint32_t remaining_ = 0;  // payload bytes of a streamed frame still to come
};

// Prefix and payload as one buffer, ready for a single write.
std::string encode_frame(std::string_view payload);

}  // namespace orvyne::service
