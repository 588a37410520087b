/*
 * Splits a byte stream into frames, each a 4-byte little-endian length and then that many payload
 * bytes, and encodes frames the same way. feed() takes any chunking and keeps its place between
 * calls in header_, skip_, remaining_ and payload_. Once a header is whole, the frame is skipped
 * if over the limit, streamed piece by piece when stream_payloads() was called and begin_ accepts
 * it, or else passed whole to on_frame_.
 */
#include "service/extension/frame_reader.h"

#include <algorithm>

namespace orvyne::service {

FrameReader::FrameReader(FrameHandler on_frame, OversizeHandler on_oversize, std::uint32_t max_length)
    : on_frame_(std::move(on_frame)), on_oversize_(std::move(on_oversize)), max_(max_length) {}

void FrameReader::stream_payloads(BeginHandler begin, PieceHandler piece) {
    begin_ = std::move(begin);
    piece_ = std::move(piece);
}

void FrameReader::feed(std::string_view in) {
    // A whole header keeps the loop going on empty input, so a zero-length frame whose header ends
    // the chunk is still delivered.
    while (!in.empty() || header_.size() == 4) {
        if (skip_ > 0) {
            auto n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, in.size()));
            skip_ -= n;
            in.remove_prefix(n);
            if (skip_ > 0) return;
            continue;
        }
        if (streaming_) {
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(remaining_, in.size()));
            if (n == 0 && remaining_ > 0) return;
            const auto bytes = in.substr(0, n);
            in.remove_prefix(n);
            remaining_ -= n;
            if (remaining_ == 0) {
                // Reset before piece_ runs, so the reader already expects the next header.
                streaming_ = false;
                header_.clear();
            }
            piece_(bytes, !streaming_);
            if (streaming_) return;
            continue;
        }
        if (header_.size() < 4) {
            auto n = std::min(4 - header_.size(), in.size());
            header_.append(in.substr(0, n));
            in.remove_prefix(n);
            if (header_.size() < 4) return;
            auto b = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(header_[i])); };
            // Little-endian: bytes 05 01 00 00 give 5 + 1·256 = 261.
            length_ = b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
            if (length_ > max_) {
                header_.clear();
                // The oversize payload is dropped as it arrives, never buffered.
                skip_ = length_;
                on_oversize_(length_);
                continue;
            }
            // When begin_ is unset or returns false, the frame falls through to the whole-payload
            // path below.
            if (begin_ && begin_(length_)) {
                streaming_ = true;
                remaining_ = length_;
                continue;
            }
        }
        if (payload_.empty() && in.size() >= length_) {
            // The whole payload is in this chunk: hand it over without copying.
            auto payload = in.substr(0, length_);
            in.remove_prefix(length_);
            header_.clear();
            on_frame_(payload);
            continue;
        }
        if (payload_.empty()) payload_.reserve(length_);
        auto n = std::min<std::size_t>(length_ - payload_.size(), in.size());
        payload_.append(in.substr(0, n));
        in.remove_prefix(n);
        if (payload_.size() < length_) return;
        // Moved out and cleared first, so the reader is ready for the next frame when on_frame_
        // runs.
        std::string payload = std::move(payload_);
        payload_.clear();
        header_.clear();
        on_frame_(payload);
    }
}

std::string encode_frame(std::string_view payload) {
    auto n = static_cast<std::uint32_t>(payload.size());
    std::string out;
    out.reserve(4 + payload.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    out.append(payload);
    return out;
}

}  // namespace orvyne::service
