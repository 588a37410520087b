/*
 * Shapes how a request appears in /debug and the log. body_excerpt bounds a body to whole, valid
 * UTF-8, one_line escapes control bytes so the text stays on one line, and shown_headers hides
 * credentials. RequestRing keeps the newest entries and drops from the front.
 */
#include "service/endpoint/request_ring.h"

#include <algorithm>
#include <cstdio>

#include "common/ascii.h"
#include "common/utf8.h"

namespace orvyne::service::endpoint {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the UTF-8 sequence a lead byte starts (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

}  // namespace

std::string body_excerpt(std::string_view body) {
    std::string out;
    out.reserve(std::min(body.size(), kShownBodyBytes) + 32);
    std::size_t at = 0;
    while (at < body.size()) {
        const std::size_t n = sequence_length(static_cast<unsigned char>(body[at]));
        // The cut is judged on input bytes. A 3-byte character starting at byte 1022 would end
        // past 1024, so the loop stops before it.
        if (at + n > kShownBodyBytes) break;
        const std::string_view piece = body.substr(at, n);
        // A lone byte must be ASCII, so a stray continuation byte fails. A longer sequence must be
        // whole and valid; otherwise only its lead byte is replaced and scanning resumes one byte
        // on.
        if (piece.size() == n && (n == 1 ? static_cast<unsigned char>(piece[0]) < 0x80 : is_valid_utf8(piece))) {
            out.append(piece);
            at += n;
        } else {
            out.append(kReplacement);
            at += 1;
        }
    }
    // Example: a 5000-byte body ends with " … [5000 bytes]".
    if (at < body.size()) out += " \u2026 [" + std::to_string(body.size()) + " bytes]";
    return out;
}

std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes 0x80 and up pass untouched, so UTF-8 text survives unchanged.
        if (u >= 0x20 && u != 0x7F) {
            out.push_back(c);
            continue;
        }
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default: {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", u);
            out += esc;
        }
        }
    }
    return out;
}

ojson shown_headers(const std::vector<std::pair<std::string, std::string>>& headers) {
    ojson shown = ojson::object();
    for (const auto& [name, value] : headers) {
        const std::string lower = ascii_lower(name);
        // Names are compared without case, so COOKIE is hidden too. A repeated name keeps its last
        // value.
        const bool secret = lower == "authorization" || lower == "proxy-authorization" || lower == "cookie";
        shown[name] = secret ? std::string("[redacted]") : value;
    }
    return shown;
}

void RequestRing::add(ojson entry) {
    // A capacity of 0 leaves the ring empty after every add.
    entries_.push_back(std::move(entry));
    while (entries_.size() > capacity_) entries_.pop_front();
}

ojson RequestRing::dump_object() const {
    ojson list = ojson::array();
    for (const auto& e : entries_) list.push_back(e);
    return ojson{{"recentRequests", std::move(list)}};
}

}  // namespace orvyne::service::endpoint
