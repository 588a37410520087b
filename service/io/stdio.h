// Standard streams as events on the service's one event loop.
//
// Reading: chunks arrive in order through on_data, then on_end exactly once
// (end of input or a read error). Writing: one writer per process; writes are
// queued and go out in order with one write in flight, each buffer whole, so
// frames or lines never interleave. On Windows the reader is a thread that
// only posts chunks to the loop, and standard output is in binary mode.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>

namespace orvyne::service {

class StdinReader {
public:
    using DataHandler = std::function<void(std::string_view chunk)>;
    using EndHandler = std::function<void()>;

    virtual ~StdinReader() = default;
    // Starts reading; handlers run on the loop. Call once.
    virtual void start(DataHandler on_data, EndHandler on_end) = 0;
    // Stops delivering; no handler runs after this returns.
    virtual void stop() = 0;
    // Asks for no more input until resume(), so that a writer on the other
    // end blocks instead of us buffering; a chunk already read may still
    // arrive. Both may be called any number of times.
    virtual void pause() = 0;
    virtual void resume() = 0;

    static std::unique_ptr<StdinReader> create(boost::asio::io_context& io);
};

class StdoutWriter {
public:
    virtual ~StdoutWriter() = default;
    // Queues the bytes; they are written whole, after everything queued before.
    virtual void write(std::string bytes) = 0;
    // Writes what is still queued, blocking until it is written or the
    // deadline has passed; what is left then is dropped. For use right
    // before exit. Gives the number of buffers dropped.
    virtual std::size_t flush_blocking(
        std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max()) = 0;
    // Bytes queued and not yet written whole.
    std::size_t pending_bytes() const { return pending_bytes_; }
    // Called on the loop each time a queued buffer has been written whole.
    void set_progress_handler(std::function<void()> handler) { on_progress_ = std::move(handler); }
    // Called on the loop once for every buffer that could not be written
    // (the reader has gone), with the system's error text. Unset: ignored.
    void set_error_handler(std::function<void(const std::string&)> handler) { on_error_ = std::move(handler); }

    static std::unique_ptr<StdoutWriter> create(boost::asio::io_context& io);

protected:
    void report_error(const std::string& text) const {
        if (on_error_) on_error_(text);
    }
    void report_progress() const {
        if (on_progress_) on_progress_();
    }

    std::size_t pending_bytes_ = 0;

private:
    std::function<void(const std::string&)> on_error_;
    std::function<void()> on_progress_;
};

}  // namespace orvyne::service
