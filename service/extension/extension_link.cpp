#include "service/extension/extension_link.h"

#include <exception>
#include <optional>

#include "common/json_depth.h"
#include "common/json_text.h"
#include "common/json_unique_members.h"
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
        // handle_payload catches per frame; this only guards the loop.
    }
}

void ExtensionLink::handle_payload(std::string_view payload) {
    if (!relay_) return;  // only when a streamed read could not even begin
    try {
        // Read as the primary will read it: the last of repeated names,
        // numbers as the primary writes them, so its text passes on as is.
        auto mended = without_lone_surrogates(payload);
        auto message = unique_json(mended ? std::string_view(*mended) : payload, JsonNumbers::as_javascript);
        if (!message) return diag("Bad message: " + message.error());
        relay_message(*message);
    } catch (const std::exception& e) {
        diag("Bad message: " + error_text(e));
    } catch (...) {
        diag("Bad message: unknown error");
    }
}

struct ExtensionLink::Incoming {
    explicit Incoming(std::size_t length) : builder(length) {}
    LoneSurrogateMender mender;
    SnapshotBuilder builder;
    std::optional<std::string> error;  // the first failure; the rest is skipped
};

// The primary reads a frame's text into the prepared data set in one pass as
// it arrives, without a DOM of the whole message; a relay needs the DOM to
// pass the data on, so its frames come whole.
bool ExtensionLink::begin_message(std::uint32_t length) {
    if (relay_) return false;
    try {
        incoming_ = std::make_unique<Incoming>(length);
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
            auto read = in.builder.feed(in.mender.mend(bytes, last));
            if (read && last) read = in.builder.finish();
            if (!read) in.error = read.error();
        }
        if (!last) return;
        if (in.error) diag("Bad message: " + *in.error);
        else prepared(in.builder);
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

namespace {

// A member of the message as the primary's reader sees it (MessageMember):
// `value` is compact JSON text with numbers as the service writes them.
MessageMember message_member(std::string_view value) {
    MessageMember m;
    m.present = true;
    if (!value.empty() && value.front() == '"') {
        m.is_string = true;
        m.text = ojson::parse(value).get<std::string>();
        m.falsy = m.text.empty();
    } else {
        m.text = value;
        m.falsy = value == "null" || value == "false" || value == "0";
    }
    return m;
}

}  // namespace

// Relay mode: the message's data goes on to the primary instance.
void ExtensionLink::relay_message(const UniqueJson& message) {
    MessageMember type, id, brand;
    std::optional<std::string> data;
    for (const auto& m : message.root) {
        const std::string_view value = std::string_view(message.text).substr(m.begin, m.end - m.begin);
        if (m.name == "type")
            type = message_member(value);
        else if (m.name == "browserId")
            id = message_member(value);
        else if (m.name == "browserBrand")
            brand = message_member(value);
        else if (m.name == "data")
            data.emplace(value);
    }
    if (!type.is_string || (type.text != "treeUpdate" && type.text != "treeResponse")) return;
    const auto [browserId, browserBrand] = browser_identity(id, brand);
    if (relay_) relay_(std::move(data), browserId, browserBrand);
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

void ExtensionLink::on_input_end() {
    connected_ = false;
    diag("Extension disconnected. Serving stale cache for 30s.");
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
    std::string line(kHostPrefix);
    line.append(text);
    try {
        options_.diag(line);
    } catch (...) {
    }
}

}  // namespace orvyne::service
