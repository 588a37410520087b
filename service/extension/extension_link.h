// The host side of the browser extension's native-messaging channel.
//
// ExtensionLink owns everything the extension feeds: the browser cache, the
// connection flag and the grace timer. It reads frames from standard input,
// stores (or, in relay mode, hands on) the extension's tree messages, and
// sends the one message the service ever sends, {"type":"getTree"}.
//
// Contract for the HTTP endpoint (all calls on the service's one loop):
//   - on_listening(): call once the server listens. Sets the connection flag
//     and sends getTree. The "Listening on ..." line is the endpoint's.
//   - begin_relay(fn): call when the port is taken. From then on every tree
//     message goes to fn instead of the cache (for the rest of the process),
//     and getTree is sent. The "Port ... in use" line is the endpoint's.
//   - storeSnapshot(id, brand, snapshot): the /update route's store step; the
//     route prepares the snapshot while it reads the body, applies the
//     defaults and writes its own line. Sets the flag and cancels a pending
//     grace timer, so the process stays. storeTreeUpdate does the same from
//     a parsed data set.
//   - cache(): read access for the tools; connected(): the flag for /health.
// getTree goes out at most once per process, whichever of on_listening and
// begin_relay comes first.
//
// Lifecycle: frames are handled from start() on, before the listen outcome is
// known (such early messages go to the cache). When standard input ends the
// flag drops, the grace timer starts, and when it fires the exit callback
// gets code 0, unless a stored update cancelled it first.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/result.h"
#include "service/extension/browser_cache.h"
#include "service/extension/frame_reader.h"
#include "service/extension/relay_body.h"
#include "service/io/stdio.h"
#include "service/log/log.h"

namespace orvyne::service {

// One tree message on its way to the primary instance: the /update body
// made of it (see RelayBodyBuilder), and its sender with the defaults applied.
using RelayFn = std::function<void(std::string body, const std::string& browserId, const std::string& browserBrand)>;

// A duration as diagnostic lines show it: whole seconds as "30s", anything
// else in milliseconds ("1500ms").
std::string duration_text(std::chrono::milliseconds d);

// The id as shown in diagnostic lines: its first 16 characters (code points,
// never a cut-up UTF-8 sequence) followed by "…", always.
std::string short_id(std::string_view browserId);

class ExtensionLink {
public:
    using ExitFn = std::function<void(int code)>;

    struct Options {
        std::chrono::milliseconds grace{30000};
        Clock now_ms = system_now_ms;  // stamps updatedAt
        LineSink diag = stderr_line;   // receives whole "[orvyne-mcp] ..." lines
    };

    // `out` is the process's one standard-output writer; `on_exit` ends the
    // process with the code it is given.
    ExtensionLink(boost::asio::io_context& io, StdoutWriter& out, ExitFn on_exit);
    ExtensionLink(boost::asio::io_context& io, StdoutWriter& out, ExitFn on_exit, Options options);
    ~ExtensionLink();
    ExtensionLink(const ExtensionLink&) = delete;
    ExtensionLink& operator=(const ExtensionLink&) = delete;

    // Starts reading frames from the reader. Call once.
    void start(StdinReader& reader);

    void on_listening();
    void begin_relay(RelayFn relay);

    // Stores a data set (missing parts as empty arrays, updatedAt = now),
    // sets the flag and cancels a pending grace timer. Fails, storing
    // nothing, when `data` is null.
    Result<void> storeTreeUpdate(std::string browserId, std::string browserBrand, const ojson& data);
    // The same for a data set prepared already; never fails.
    void storeSnapshot(std::string browserId, std::string browserBrand, DataSnapshot data);

    // Writes one message as a frame: compact JSON, prefix and payload in one write.
    void sendFrame(const ojson& message);

    const BrowserCache& cache() const { return cache_; }
    bool connected() const { return connected_; }
    bool relaying() const { return static_cast<bool>(relay_); }
    bool grace_pending() const { return grace_pending_; }

    // What start() wires to the reader; public so tests can drive the link.
    void on_input(std::string_view chunk);
    void on_input_end();

private:
    void handle_payload(std::string_view payload);
    bool begin_message(std::uint32_t length);
    void message_piece(std::string_view bytes, bool last);
    void prepared(SnapshotBuilder& builder);
    void relay_message(RelayBodyBuilder& builder);
    std::shared_ptr<const BrowserCacheEntry> replace(std::string browserId, std::string browserBrand,
                                                     DataSnapshot data);
    void send_get_tree();
    void diag(std::string_view text);

    boost::asio::steady_timer timer_;
    StdoutWriter& out_;
    ExitFn on_exit_;
    Options options_;
    FrameReader reader_;
    // The frame being read: prepared (or, relaying, made into the body to
    // post) as its bytes arrive, so little is left to do when the last one
    // comes.
    struct Incoming;
    std::unique_ptr<Incoming> incoming_;
    BrowserCache cache_;
    RelayFn relay_;
    bool connected_ = false;
    bool grace_pending_ = false;
    bool get_tree_sent_ = false;
};

}  // namespace orvyne::service
