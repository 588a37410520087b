/*
 * Builds and reads DataSnapshot, the prepared form of a browser's data set. SnapshotBuilder drives
 * a streaming boost::json parser whose SnapshotHandler assembles the snapshot: feed each chunk,
 * then finish, then take. The first failure is sticky and refuses later feed and finish calls. The
 * snapshot keeps the full tree text with ghost spans and derives the ghost-free text lazily, once.
 */
#include "service/extension/data_snapshot.h"

#include <algorithm>
#include <exception>

#include <boost/json/basic_parser_impl.hpp>

#include "common/json_depth.h"
#include "common/json_escape.h"
#include "common/json_event_handler.h"
#include "service/extension/snapshot_handler.h"

namespace orvyne::service {

using ojson = nlohmann::ordered_json;

// ---- DataSnapshot ----

DataSnapshot::DataSnapshot()
    : tree_all_("[]"),
      live_(std::make_shared<LiveView>()),
      index_(std::make_shared<SearchIndex>()),
      library_summaries_("[]"),
      global_notes_("[]") {}

std::string_view DataSnapshot::tree_view(bool include_ghosts) const {
    if (include_ghosts || ghosts_.empty()) return tree_all_;
    // call_once lets only the first caller build the text. A once_flag can be neither copied nor
    // moved, so it sits behind live_ with the text.
    std::call_once(live_->once, [this] { live_->text = without_ghosts(); });
    return live_->text;
}

std::string DataSnapshot::without_ghosts() const {
    std::size_t removed = 0;
    for (const Span& g : ghosts_) removed += g.length;
    std::string out;
    out.reserve(tree_all_.size() - removed);
    std::size_t at = 0;
    // Example for "[G,H,B]" with ghosts G and H: G spans offset 1, length 1, and H spans ",H" at
    // offset 2, length 2. After G the output is "[" and the comma at 2 is skipped, so H's begin
    // becomes 3, its comma already gone, and the result is "[B]".
    for (const Span& g : ghosts_) {
        // Its comma may have gone already, with the ghost before it.
        const std::size_t begin = std::max<std::size_t>(g.offset, at);
        out.append(tree_all_, at, begin - at);
        at = g.offset + g.length;
        // A ghost first in its list took no comma with it: the element after
        // it comes first now and leaves its own.
        if (out.back() == '[' && at < tree_all_.size() && tree_all_[at] == ',') ++at;
    }
    out.append(tree_all_, at);
    return out;
}

std::optional<std::string_view> DataSnapshot::library(std::string_view id) const {
    for (const auto& l : libraries_)
        if (l.id && *l.id == id) return std::string_view(libraries_text_).substr(l.bytes.offset, l.bytes.length);
    return std::nullopt;
}

std::size_t DataSnapshot::byte_size() const {
    // Counts text sizes plus the fixed element sizes of the span, field and record arrays;
    // container overhead is not included.
    std::size_t n = tree_all_.size() + ghosts_.size() * sizeof(Span) + stripped_.size() + lowered_.size() +
                    fields_.size() * sizeof(Field) + records_.size() * sizeof(Record) +
                    libraries_text_.size() +
                    library_summaries_.size() + global_notes_.size();
    for (const auto& l : labels_) n += l.size();
    return n;
}

DataSnapshot DataSnapshot::from_json(const nlohmann::ordered_json& data) {
    // Anything but an object gives an empty snapshot, whose tree is "[]".
    if (!data.is_object()) return DataSnapshot();
    // The data is wrapped under "data" so the builder reads it as a message carries it. Invalid
    // UTF-8 in strings is replaced rather than thrown on, and a refused text also gives an empty
    // snapshot.
    const std::string text = "{\"data\":" + data.dump(-1, ' ', false, ojson::error_handler_t::replace) + "}";
    SnapshotBuilder builder(text.size());
    if (!builder.feed(text) || !builder.finish()) return DataSnapshot();
    return builder.take();
}

void append_prepared_string(std::string& out, std::string_view s) {
    // Writes s between backslash-escaped quotes, for text that itself sits inside a JSON string.
    out.append("\\\"");
    append_json_escaped(out, s, true);
    out.append("\\\"");
}

// ---- SnapshotBuilder ----

namespace {

boost::json::parse_options parse_options() {
    boost::json::parse_options o;
    o.max_depth = kMaxJsonDepth;
    return o;
}

// Passes a unit's events on to the handler reading the document, less the
// unit's own document's begin and end.
struct Replay : JsonEventHandlerBase {
    explicit Replay(SnapshotHandler* to) : to(to) {}
    SnapshotHandler* to;

    bool on_document_begin(ec_t&) { return true; }
    bool on_document_end(ec_t&) { return true; }
    bool on_comment_part(sv, ec_t&) { return true; }
    bool on_comment(sv, ec_t&) { return true; }
    bool on_object_begin(ec_t& ec) { return to->on_object_begin(ec); }
    bool on_object_end(std::size_t n, ec_t& ec) { return to->on_object_end(n, ec); }
    bool on_array_begin(ec_t& ec) { return to->on_array_begin(ec); }
    bool on_array_end(std::size_t n, ec_t& ec) { return to->on_array_end(n, ec); }
    bool on_key_part(sv s, std::size_t n, ec_t& ec) { return to->on_key_part(s, n, ec); }
    bool on_key(sv s, std::size_t n, ec_t& ec) { return to->on_key(s, n, ec); }
    bool on_string_part(sv s, std::size_t n, ec_t& ec) { return to->on_string_part(s, n, ec); }
    bool on_string(sv s, std::size_t n, ec_t& ec) { return to->on_string(s, n, ec); }
    bool on_number_part(sv s, ec_t& ec) { return to->on_number_part(s, ec); }
    bool on_int64(std::int64_t i, sv s, ec_t& ec) { return to->on_int64(i, s, ec); }
    bool on_uint64(std::uint64_t u, sv s, ec_t& ec) { return to->on_uint64(u, s, ec); }
    bool on_double(double d, sv s, ec_t& ec) { return to->on_double(d, s, ec); }
    bool on_bool(bool b, ec_t& ec) { return to->on_bool(b, ec); }
    bool on_null(ec_t& ec) { return to->on_null(ec); }
};

}  // namespace

bool SnapshotHandler::replay(std::string_view text, ec_t& ec) {
    boost::json::basic_parser<Replay> parser(parse_options(), this);
    // The unit is parsed whole in one call with more set false, so its events reach this handler
    // as part of the outer document. Leftover text or an unfinished value is a syntax error.
    const std::size_t n = parser.write_some(false, text.data(), text.size(), ec);
    if (!ec && (n < text.size() || !parser.done())) ec = boost::json::error::syntax;
    return !ec;
}

struct SnapshotBuilder::Impl {
    explicit Impl(std::size_t hint) : parser(parse_options(), hint) {}
    boost::json::basic_parser<SnapshotHandler> parser;
};

SnapshotBuilder::SnapshotBuilder(std::size_t size_hint) : impl_(std::make_unique<Impl>(size_hint)) {}
SnapshotBuilder::~SnapshotBuilder() = default;

namespace {
Failure parse_failure(const boost::json::error_code& ec, std::size_t at) {
    if (ec == boost::json::error::too_deep)
        return fail("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    return fail(ec.message() + " at byte " + std::to_string(at));
}
}  // namespace

Result<void> SnapshotBuilder::feed(std::string_view text) {
    if (failed_) return fail("the document was already refused");
    boost::json::error_code ec;
    std::size_t n = 0;
    try {
        // more is true, so the document may continue in the next chunk. An exception from the
        // handler also becomes a sticky failure.
        n = impl_->parser.write_some(true, text.data(), text.size(), ec);
    } catch (const std::exception& e) {
        failed_ = true;
        return fail(e.what());
    }
    // A short count without an error means the document ended inside this chunk, so the rest is
    // extra data.
    if (!ec && n < text.size()) ec = boost::json::error::extra_data;
    if (ec) {
        failed_ = true;
        // Positions count across all chunks: after 4096 bytes fed, an error at byte 10 of this
        // chunk reads "at byte 4106". fed_ grows only on success.
        return parse_failure(ec, fed_ + n);
    }
    fed_ += n;
    return success();
}

Result<void> SnapshotBuilder::finish() {
    if (failed_) return fail("the document was already refused");
    boost::json::error_code ec;
    try {
        impl_->parser.write_some(false, "", 0, ec);
    } catch (const std::exception& e) {
        failed_ = true;
        return fail(e.what());
    }
    // A document cut short, such as an object never closed, fails as incomplete.
    if (!ec && !impl_->parser.done()) ec = boost::json::error::incomplete;
    if (ec) {
        failed_ = true;
        return parse_failure(ec, fed_);
    }
    return success();
}

SnapshotBuilder::Kind SnapshotBuilder::root() const { return impl_->parser.handler().root_; }
SnapshotBuilder::Kind SnapshotBuilder::data() const { return impl_->parser.handler().data_; }
std::size_t SnapshotBuilder::tree_size() const { return impl_->parser.handler().tree_size_; }

const MessageMember& SnapshotBuilder::member(std::string_view name) const {
    // Any other name gives a shared member that is not present, which text_or turns into its
    // fallback.
    static const MessageMember absent;
    const auto& h = impl_->parser.handler();
    if (name == "type") return h.type_;
    if (name == "browserId") return h.browser_id_;
    if (name == "browserBrand") return h.browser_brand_;
    return absent;
}

DataSnapshot SnapshotBuilder::take() {
    // The snapshot is taken out first, and release_reading then frees the handler's reading state.
    DataSnapshot out = impl_->parser.handler().take();
    impl_->parser.handler().release_reading();
    return out;
}

}  // namespace orvyne::service
