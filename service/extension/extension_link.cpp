#include "service/extension/extension_link.h"

#include <exception>
#include <optional>

#include "common/json_text.h"
#include "common/utf8.h"

namespace orvyne::service {

std::string short_id(std::string_view id) {
    std::size_t end = 0;
    int chars = 0;
    while (end < id.size()) {
        // Count lead bytes only, so a multi-byte character is never cut.
        if ((static_cast<unsigned char>(id[end]) & 0xC0) != 0x80) {
            if (chars == 16) break;
            ++chars;
        }
        ++end;
    }
    std::string out(id.substr(0, end));
    out.append("\xE2\x80\xA6");  // …
    return out;
}

ExtensionLink::ExtensionLink(boost::asio::io_context& io, StdoutWriter& out, ExitFn on_exit)
    : ExtensionLink(io, out, std::move(on_exit), Options{}) {}

ExtensionLink::ExtensionLink(boost::asio::io_context& io, StdoutWriter& out, ExitFn on_exit, Options options)
    : timer_(io),
      out_(out),
      on_exit_(std::move(on_exit)),
      options_(std::move(options)),
      reader_([this](std::string_view payload) { handle_payload(payload); },
              [this](std::uint32_t length) {
                  diag("Bad message: frame of " + std::to_string(length) + " bytes is over the " +
                       std::to_string(kMaxFrameLength) + "-byte limit; skipped.");
              }) {
    reader_.stream_payloads([this](std::uint32_t length) { return begin_message(length); },
                            [this](std::string_view bytes, bool last) { message_piece(bytes, last); });
}

ExtensionLink::~ExtensionLink() = default;

void ExtensionLink::start(StdinReader& reader) {
    reader.start([this](std::string_view chunk) { on_input(chunk); }, [this] { on_input_end(); });
}

void ExtensionLink::on_input(std::string_view chunk) {
    try {
        reader_.feed(chunk);
    } catch (...) {
        // message_piece catches per frame; this only guards the loop.
    }
}

// Every frame is read as it arrives (see begin_message); one comes whole only
// when its read could not even begin, which was reported then.
void ExtensionLink::handle_payload(std::string_view) {}

struct ExtensionLink::Incoming {
    Incoming(std::size_t length, bool relay) {
        if (relay)
            relay_body.emplace(length);
        else
            builder.emplace(length);
    }
    LoneSurrogateMender mender;
    std::optional<SnapshotBuilder> builder;      // the primary's: the prepared data set
    std::optional<RelayBodyBuilder> relay_body;  // a relay's: the body to post
    std::optional<std::string> error;  // the first failure; the rest is skipped
};

// A frame's text is read in one pass as it arrives, without a DOM of the
// whole message: into the prepared data set, or in relay mode into the body
// that passes it on.
bool ExtensionLink::begin_message(std::uint32_t length) {
    try {
        incoming_ = std::make_unique<Incoming>(length, static_cast<bool>(relay_));
    } catch (const std::exception& e) {
        incoming_.reset();
        diag("Bad message: " + error_text(e));
        return false;
    }
    return true;
}

void ExtensionLink::message_piece(std::string_view bytes, bool last) {
    if (!incoming_) return;
    Incoming& in = *incoming_;
    try {
        if (!in.error) {
            const std::string_view text = in.mender.mend(bytes, last);
            auto read = in.builder ? in.builder->feed(text) : in.relay_body->feed(text);
            if (read && last) read = in.builder ? in.builder->finish() : in.relay_body->finish();
            if (!read) in.error = read.error();
        }
        if (!last) return;
        if (in.error) diag("Bad message: " + *in.error);
        else if (in.builder)
            prepared(*in.builder);
        else
            relay_message(*in.relay_body);
    } catch (const std::exception& e) {
        in.error = error_text(e);
        if (last) diag("Bad message: " + *in.error);
    } catch (...) {
        in.error = "unknown error";
        if (last) diag("Bad message: unknown error");
    }
    if (last) incoming_.reset();
}

void ExtensionLink::prepared(SnapshotBuilder& builder) {
    if (builder.root() != SnapshotBuilder::Kind::object) return;
    const MessageMember& type = builder.member("type");
    if (!type.is_string || (type.text != "treeUpdate" && type.text != "treeResponse")) return;
    auto [browserId, browserBrand] = browser_identity(builder);
    const auto data = builder.data();
    if (data == SnapshotBuilder::Kind::absent || data == SnapshotBuilder::Kind::null)
        return diag("Bad message: the message has no data");
    const std::size_t windows = builder.tree_size();
    // The data is served from here on; the line says so before the data set
    // it replaced is let go, which takes a while when that one was large.
    const auto replaced = replace(browserId, browserBrand, builder.take());
    diag("Tree updated from " + browserBrand + " (" + short_id(browserId) + "): " + std::to_string(windows) +
         " windows.");
}

// Relay mode: the message's data goes on to the primary instance.
void ExtensionLink::relay_message(RelayBodyBuilder& builder) {
    if (!builder.tree_message() || !relay_) return;
    const std::string browserId = builder.browser_id();
    const std::string browserBrand = builder.browser_brand();
    relay_(builder.take_body(), browserId, browserBrand);
}

Result<void> ExtensionLink::storeTreeUpdate(std::string browserId, std::string browserBrand, const ojson& data) {
    if (data.is_null()) return fail("the message has no data");
    storeSnapshot(std::move(browserId), std::move(browserBrand), DataSnapshot::from_json(data));
    return success();
}

void ExtensionLink::storeSnapshot(std::string browserId, std::string browserBrand, DataSnapshot data) {
    replace(std::move(browserId), std::move(browserBrand), std::move(data));
}

std::shared_ptr<const BrowserCacheEntry> ExtensionLink::replace(std::string browserId, std::string browserBrand,
                                                                DataSnapshot data) {
    BrowserCacheEntry entry;
    entry.data = std::move(data);
    entry.updatedAt = options_.now_ms();
    entry.browserId = std::move(browserId);
    entry.browserBrand = std::move(browserBrand);
    auto replaced = cache_.store(std::move(entry));
    connected_ = true;
    if (grace_pending_) {
        grace_pending_ = false;
        timer_.cancel();
    }
    return replaced;
}

std::string duration_text(std::chrono::milliseconds d) {
    const auto ms = d.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
    return std::to_string(ms) + "ms";
}

void ExtensionLink::on_input_end() {
    connected_ = false;
    diag("Extension disconnected. Serving stale cache for " + duration_text(options_.grace) + ".");
    grace_pending_ = true;
    timer_.expires_after(options_.grace);
    timer_.async_wait([this](boost::system::error_code ec) {
        if (ec == boost::asio::error::operation_aborted) return;
        // A cancel that came after the timer had already fired still wins.
        if (!grace_pending_) return;
        grace_pending_ = false;
        diag("Grace period expired. Exiting.");
        if (on_exit_) on_exit_(0);
    });
}

void ExtensionLink::on_listening() {
    connected_ = true;
    send_get_tree();
}

void ExtensionLink::begin_relay(RelayFn relay) {
    relay_ = std::move(relay);
    send_get_tree();
}

void ExtensionLink::send_get_tree() {
    if (get_tree_sent_) return;
    get_tree_sent_ = true;
    ojson message = ojson::object();
    message["type"] = "getTree";
    sendFrame(message);
}

void ExtensionLink::sendFrame(const ojson& message) {
    out_.write(encode_frame(dump_text(message)));
}

void ExtensionLink::diag(std::string_view text) {
    try {
        options_.diag(host_line(text));
    } catch (...) {
    }
}

}  // namespace orvyne::service
