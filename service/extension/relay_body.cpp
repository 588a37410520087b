#include "service/extension/relay_body.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>

#include "common/json_depth.h"
#include "common/json_escape.h"
#include "common/json_event_handler.h"
#include "common/json_number.h"

namespace orvyne::service {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Objects with more members than this find a repeated name through an index.
constexpr std::size_t kScanLimit = 16;

}  // namespace

// Writes the values of interest as they are read. Each open container has a
// frame; an object's frame knows where each member's name and value lie in
// the text written, so a repeated name can put its value at the first
// one's place when the object closes.
struct RelayBodyBuilder::Handler : JsonEventHandlerBase {

    // A root member that is kept: its compact text, and what the
    // missing-or-empty rule needs of it.
    struct Captured {
        bool present = false;
        bool falsy = true;
        bool is_string = false;
        std::string text;   // compact JSON
        std::string value;  // a string's own value
    };
    struct Member {
        std::size_t key_off, key_len;      // the quoted name
        std::size_t value_off, value_end;  // its (latest) value
    };
    struct Frame {
        bool object = false;
        std::size_t count = 0;  // members or elements written
        std::size_t begin = 0;  // where its opening bracket lies
        std::vector<Member> members;
        std::unordered_multimap<std::size_t, std::size_t> index;  // name hash to member, for large objects
        std::size_t current = 0;                                  // the member being read
        bool repeated = false;  // its name came before: the value goes to the end for now
        std::size_t repeat_at = 0;
        bool rebuild = false;  // some name came twice
    };

    explicit Handler(std::size_t size_hint) { hint_ = size_hint; }

    bool on_document_begin(ec_t&) { return true; }
    bool on_document_end(ec_t&) { return true; }
    bool on_comment_part(sv, ec_t&) { return true; }
    bool on_comment(sv, ec_t&) { return true; }
    bool on_object_begin(ec_t&) {
        open(true);
        return true;
    }
    bool on_object_end(std::size_t, ec_t&) {
        close();
        return true;
    }
    bool on_array_begin(ec_t&) {
        open(false);
        return true;
    }
    bool on_array_end(std::size_t, ec_t&) {
        close();
        return true;
    }
    bool on_key_part(sv s, std::size_t, ec_t&) {
        key_.append(s.data(), s.size());
        return true;
    }
    bool on_key(sv s, std::size_t, ec_t&) {
        key_.append(s.data(), s.size());
        take_key();
        key_.clear();
        return true;
    }
    bool on_string_part(sv s, std::size_t, ec_t&) {
        string_piece({s.data(), s.size()});
        return true;
    }
    bool on_string(sv s, std::size_t, ec_t&) {
        string_piece({s.data(), s.size()});
        string_end();
        return true;
    }
    bool on_number_part(sv s, ec_t&) {
        number_.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t, sv s, ec_t& ec) { return number_end(s, ec); }
    bool on_uint64(std::uint64_t, sv s, ec_t& ec) { return number_end(s, ec); }
    bool on_double(double, sv s, ec_t& ec) { return number_end(s, ec); }
    bool on_bool(bool b, ec_t&) {
        scalar(b ? "true" : "false", !b);
        return true;
    }
    bool on_null(ec_t&) {
        scalar("null", true);
        return true;
    }

    // The missing-or-empty rule: the fallback, a string's value, or the compact text.
    static std::string text_or(const Captured& c, std::string_view fallback) {
        if (!c.present || c.falsy) return std::string(fallback);
        return c.is_string ? c.value : c.text;
    }

    bool root_object_ = false;
    bool has_data_ = false;
    std::string body_;  // {"data":<value>, once a data member is read
    Captured type_, id_, brand_;

private:
    Frame& top() { return frames_[depth_ - 1]; }

    void open(bool object) {
        if (depth_ == 0) {
            root_object_ = object;
        } else {
            begin_value();
            if (depth_ == 1 && capture_) capture_->falsy = false;
            if (out_) out_->push_back(object ? '{' : '[');
        }
        if (depth_ == frames_.size()) frames_.emplace_back();
        Frame& f = frames_[depth_++];
        f.object = object;
        f.count = 0;
        f.begin = out_ ? out_->size() - 1 : 0;
        f.members.clear();
        f.index.clear();
        f.repeated = f.rebuild = false;
    }

    void close() {
        Frame& f = top();
        if (out_ && depth_ > 1) {
            if (f.rebuild)
                rebuild(f);
            else
                out_->push_back(f.object ? '}' : ']');
        }
        --depth_;
        end_value();
    }

    // The object once more, each name once at its first place with its last
    // value; what came twice is dropped.
    void rebuild(const Frame& f) {
        std::string& out = *out_;
        std::string text;
        text.reserve(out.size() - f.begin + 1);
        text.push_back('{');
        for (std::size_t i = 0; i < f.members.size(); ++i) {
            const Member& m = f.members[i];
            if (i) text.push_back(',');
            text.append(out, m.key_off, m.key_len).push_back(':');
            text.append(out, m.value_off, m.value_end - m.value_off);
        }
        text.push_back('}');
        out.resize(f.begin);
        out.append(text);
    }

    // Before any value but the root: the comma between array elements.
    void begin_value() {
        if (depth_ == 1 || !out_) return;
        Frame& p = top();
        if (!p.object && p.count++) out_->push_back(',');
    }

    // After any value: where an object's member ends, and the end of a root member.
    void end_value() {
        if (depth_ == 0) return;
        if (depth_ == 1) {
            out_ = nullptr;
            capture_ = nullptr;
            return;
        }
        Frame& p = top();
        if (!out_ || !p.object) return;
        Member& m = p.members[p.current];
        if (p.repeated) {
            m.value_off = p.repeat_at;
            p.repeated = false;
            p.rebuild = true;
        }
        m.value_end = out_->size();
    }

    void take_key() {
        if (depth_ == 1) return take_root_key();
        if (!out_) return;
        std::string& out = *out_;
        Frame& f = top();
        token_.assign(1, '"');
        append_json_escaped(token_, key_);
        token_.push_back('"');
        if (auto earlier = find(f, token_)) {
            f.current = *earlier;
            f.repeated = true;
            f.repeat_at = out.size();
            return;
        }
        if (f.count++) out.push_back(',');
        const std::size_t key_off = out.size();
        out.append(token_).push_back(':');
        f.members.push_back({key_off, token_.size(), out.size(), out.size()});
        f.current = f.members.size() - 1;
        if (f.members.size() > kScanLimit) {
            if (f.index.empty())
                for (std::size_t i = 0; i < f.members.size(); ++i) f.index.emplace(hash_of(f, i), i);
            else
                f.index.emplace(hash_of(f, f.current), f.current);
        }
    }

    std::size_t hash_of(const Frame& f, std::size_t i) const {
        return std::hash<std::string_view>{}(
            std::string_view(*out_).substr(f.members[i].key_off, f.members[i].key_len));
    }

    std::optional<std::size_t> find(const Frame& f, std::string_view token) const {
        const std::string_view out = *out_;
        auto same = [&](std::size_t i) {
            const Member& m = f.members[i];
            return m.key_len == token.size() && out.compare(m.key_off, m.key_len, token) == 0;
        };
        if (f.index.empty()) {
            for (std::size_t i = 0; i < f.members.size(); ++i)
                if (same(i)) return i;
            return std::nullopt;
        }
        auto [b, e] = f.index.equal_range(std::hash<std::string_view>{}(token));
        for (auto it = b; it != e; ++it)
            if (same(it->second)) return it->second;
        return std::nullopt;
    }

    void take_root_key() {
        capture_ = nullptr;
        out_ = nullptr;
        if (!root_object_) return;
        if (key_ == "data") {
            // A later data member replaces an earlier one.
            if (!has_data_) body_.reserve(hint_ + 256);
            body_.assign("{\"data\":");
            has_data_ = true;
            out_ = &body_;
            return;
        }
        Captured* c = key_ == "type" ? &type_ : key_ == "browserId" ? &id_ : key_ == "browserBrand" ? &brand_ : nullptr;
        if (!c) return;
        *c = Captured{};
        c->present = true;
        capture_ = c;
        out_ = &c->text;
    }

    void scalar(std::string_view text, bool falsy) {
        if (depth_ == 0) return;
        begin_value();
        if (depth_ == 1 && capture_) capture_->falsy = falsy;
        if (out_) out_->append(text);
        end_value();
    }

    bool number_end(sv s, ec_t&) {
        number_.append(s.data(), s.size());
        number_text_.clear();
        const NumberValue value = append_json_number(number_text_, number_);
        number_.clear();
        // null (a number beyond the double range) is as empty as 0 to the
        // missing-or-empty rule, as it is to the primary.
        scalar(number_text_, value != NumberValue::nonzero);
        return true;
    }

    void string_piece(std::string_view s) {
        if (!in_string_) {
            in_string_ = true;
            string_size_ = 0;
            if (depth_ > 0) {
                begin_value();
                if (out_) out_->push_back('"');
                if (depth_ == 1 && capture_) capture_->is_string = true;
            }
        }
        string_size_ += s.size();
        if (depth_ == 0) return;
        if (out_) append_json_escaped(*out_, s);
        if (depth_ == 1 && capture_) capture_->value.append(s);
    }

    void string_end() {
        in_string_ = false;
        if (depth_ == 0) return;
        if (out_) out_->push_back('"');
        if (depth_ == 1 && capture_) capture_->falsy = string_size_ == 0;
        end_value();
    }

    std::size_t hint_ = 0;
    std::vector<Frame> frames_;
    std::size_t depth_ = 0;       // open containers: frames_[0, depth_)
    std::string* out_ = nullptr;  // where the value being read is written; null when it is not kept
    Captured* capture_ = nullptr;
    std::string key_, token_, number_, number_text_;
    bool in_string_ = false;
    std::size_t string_size_ = 0;
};

struct RelayBodyBuilder::Impl {
    static boost::json::parse_options options() {
        boost::json::parse_options o;
        o.max_depth = kMaxJsonDepth;
        return o;
    }
    explicit Impl(std::size_t hint) : parser(options(), hint) {}
    boost::json::basic_parser<Handler> parser;
};

RelayBodyBuilder::RelayBodyBuilder(std::size_t size_hint) : impl_(std::make_unique<Impl>(size_hint)) {}
RelayBodyBuilder::~RelayBodyBuilder() = default;

namespace {
Failure parse_failure(const boost::json::error_code& ec, std::size_t at) {
    if (ec == boost::json::error::too_deep)
        return fail("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    return fail(ec.message() + " at byte " + std::to_string(at));
}
}  // namespace

Result<void> RelayBodyBuilder::feed(std::string_view text) {
    if (failed_) return fail("the message was already refused");
    if (!started_) {
        // Held until it is known whether the message starts with a byte order mark.
        const std::size_t n = std::min(text.size(), kByteOrderMark.size() - bom_.size());
        bom_.append(text.substr(0, n));
        text.remove_prefix(n);
        if (bom_.size() < kByteOrderMark.size() && kByteOrderMark.starts_with(bom_)) return success();
        started_ = true;
        const std::string held = bom_ == kByteOrderMark ? std::string() : std::move(bom_);
        bom_.clear();
        if (!held.empty())
            if (auto r = write(held); !r) return r;
    }
    return write(text);
}

Result<void> RelayBodyBuilder::write(std::string_view text) {
    boost::json::error_code ec;
    std::size_t n = 0;
    try {
        n = impl_->parser.write_some(true, text.data(), text.size(), ec);
    } catch (const std::exception& e) {
        failed_ = true;
        return fail(e.what());
    }
    if (!ec && n < text.size()) ec = boost::json::error::extra_data;
    if (ec) {
        failed_ = true;
        return parse_failure(ec, fed_ + n);
    }
    fed_ += n;
    return success();
}

Result<void> RelayBodyBuilder::finish() {
    if (failed_) return fail("the message was already refused");
    if (!started_) {
        // Shorter than a byte order mark: what there is, is the message.
        started_ = true;
        const std::string held = bom_ == kByteOrderMark ? std::string() : std::move(bom_);
        bom_.clear();
        if (!held.empty())
            if (auto r = write(held); !r) return r;
    }
    boost::json::error_code ec;
    try {
        impl_->parser.write_some(false, "", 0, ec);
    } catch (const std::exception& e) {
        failed_ = true;
        return fail(e.what());
    }
    if (!ec && !impl_->parser.done()) ec = boost::json::error::incomplete;
    if (ec) {
        failed_ = true;
        return parse_failure(ec, fed_);
    }
    return success();
}

bool RelayBodyBuilder::tree_message() const {
    const Handler& h = impl_->parser.handler();
    return h.root_object_ && h.type_.is_string && (h.type_.value == "treeUpdate" || h.type_.value == "treeResponse");
}

std::string RelayBodyBuilder::browser_id() const { return Handler::text_or(impl_->parser.handler().id_, "unknown"); }
std::string RelayBodyBuilder::browser_brand() const {
    return Handler::text_or(impl_->parser.handler().brand_, "Unknown");
}

std::string RelayBodyBuilder::take_body() {
    Handler& h = impl_->parser.handler();
    std::string body = h.has_data_ ? std::move(h.body_) : std::string();
    body.append(h.has_data_ ? ",\"browserId\":\"" : "{\"browserId\":\"");
    append_json_escaped(body, browser_id());
    body.append("\",\"browserBrand\":\"");
    append_json_escaped(body, browser_brand());
    body.append("\"}");
    h.body_.clear();
    h.has_data_ = false;
    return body;
}

std::size_t RelayBodyBuilder::held() const { return impl_->parser.handler().body_.capacity(); }

}  // namespace orvyne::service
