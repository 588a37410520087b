#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <deque>
#include <thread>
#include <utility>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>

#include "platform/platform.h"
#include "service/io/reader_state.h"
#include "service/io/stdio.h"

namespace orvyne::service {
namespace {

namespace asio = boost::asio;

// Reads fd 0 with a stream descriptor. Regular files and /dev/null cannot be
// polled, so for those a thread reads and posts chunks to the loop instead.
// Pending reads own the descriptor and the buffer; they and the thread reach
// the handlers through the shared state block, never through the reader.
class PosixStdinReader final : public StdinReader {
public:
    explicit PosixStdinReader(asio::io_context& io) : io_(io) {}
    ~PosixStdinReader() override { stop(); }

    void start(DataHandler on_data, EndHandler on_end) override {
        state_ = std::make_shared<ReaderState>(io_, std::move(on_data), std::move(on_end));
        auto polled = std::make_shared<Polled>(io_, state_);
        int fd = dup(0);
        boost::system::error_code ec;
        if (fd >= 0) polled->sd.assign(fd, ec);
        if (fd < 0 || ec) {
            if (fd >= 0 && !polled->sd.is_open()) close(fd);
            return start_thread(state_);
        }
        polled_ = polled;
        do_read(std::move(polled));
    }

    void stop() override {
        if (state_) state_->stop();
        if (auto polled = polled_.lock()) {
            polled->parked.reset();
            boost::system::error_code ignored;
            polled->sd.cancel(ignored);
        }
    }

    void pause() override {
        if (state_) state_->set_paused(true);
        if (auto polled = polled_.lock()) polled->paused = true;
    }

    void resume() override {
        if (state_) state_->set_paused(false);
        if (auto polled = polled_.lock()) {
            polled->paused = false;
            if (auto parked = std::move(polled->parked)) do_read(std::move(parked));
        }
    }

private:
    struct Polled {
        Polled(asio::io_context& io, std::shared_ptr<ReaderState> s) : sd(io), state(std::move(s)) {}
        asio::posix::stream_descriptor sd;  // a duplicate of fd 0, closed with the block
        std::array<char, 65536> buf{};
        std::shared_ptr<ReaderState> state;
        bool paused = false;
        // While paused, no read is pending: the block holds itself here
        // until resume() or stop().
        std::shared_ptr<Polled> parked;
    };

    static void do_read(std::shared_ptr<Polled> p) {
        auto& sd = p->sd;
        auto& buf = p->buf;
        sd.async_read_some(asio::buffer(buf), [p = std::move(p)](boost::system::error_code ec, std::size_t n) {
            const auto& st = p->state;
            if (!st->delivering()) return;
            if (ec == asio::error::operation_not_supported || ec.value() == EPERM) {
                // Not pollable after all: fall back to the reading thread.
                boost::system::error_code ignored;
                p->sd.close(ignored);
                return start_thread(st);
            }
            if (n > 0) st->deliver(std::string_view(p->buf.data(), n));
            if (!st->delivering()) return;
            if (ec) return st->deliver_end();
            if (p->paused) {
                p->parked = p;
                return;
            }
            do_read(p);
        });
    }

    static void start_thread(const std::shared_ptr<ReaderState>& st) {
        if (!st->hold_loop()) return;
        // The thread outlives a stop() while it is blocked in read(); it ends
        // at the next chunk or at the end of input, or with the process.
        std::thread([st] {
            std::array<char, 65536> b;
            for (;;) {
                ssize_t n = ::read(0, b.data(), b.size());
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return st->post_end();
                if (!st->post_chunk(std::string(b.data(), static_cast<size_t>(n)))) return;
            }
        }).detach();
    }

    asio::io_context& io_;
    std::shared_ptr<ReaderState> state_;  // shared with pending reads and the reading thread
    std::weak_ptr<Polled> polled_;        // to cancel the pending read on stop()
};

// Writes fd 1 asynchronously when it is a pipe or socket, synchronously when
// it is a regular file (which never blocks for long).
class PosixStdoutWriter final : public StdoutWriter {
public:
    explicit PosixStdoutWriter(asio::io_context& io) : sd_(io) {
        int fd = dup(1);
        boost::system::error_code ec;
        if (fd >= 0) sd_.assign(fd, ec);
        if (!ec && fd >= 0) sd_.non_blocking(true, ec);
        if (fd < 0 || ec) {
            boost::system::error_code ignored;
            if (sd_.is_open())
                sd_.close(ignored);
            else if (fd >= 0)
                close(fd);
            sync_ = true;
        }
    }
    ~PosixStdoutWriter() override {
        if (sd_.is_open()) {
            boost::system::error_code ec;
            sd_.close(ec);
        }
    }

    void write(std::string bytes) override {
        if (sync_) {
            write_reporting(bytes);
            return;
        }
        pending_bytes_ += bytes.size();
        queue_.push_back(std::move(bytes));
        if (queue_.size() == 1) do_write();
    }

    std::size_t flush_blocking(std::chrono::steady_clock::time_point deadline) override {
        // No write is ever in flight (only a wait for room), so what the
        // pipe took is known to the byte: the front goes on from there and
        // the queue after it in order, until the deadline.
        std::size_t dropped = 0;
        if (!sync_ && !queue_.empty()) {
            boost::system::error_code ec;
            sd_.cancel(ec);
            std::deque<std::string> rest;
            rest.swap(queue_);
            std::size_t from = std::exchange(front_written_, 0);
            for (auto& b : rest) {
                const std::string_view unsent = std::string_view(b).substr(std::exchange(from, 0));
                if (dropped > 0) {
                    ++dropped;
                    continue;
                }
                const int err = write_all(unsent, deadline);
                if (err == ETIMEDOUT)
                    ++dropped;
                else if (err)
                    report_error(os_error_text(err));
            }
        }
        pending_bytes_ = 0;
        return dropped;
    }

private:
    void write_reporting(std::string_view b) const {
        if (int err = write_all(b, std::chrono::steady_clock::time_point::max())) report_error(os_error_text(err));
    }

    // 0, ETIMEDOUT when the reader took too little by the deadline, or the
    // errno of the write that failed.
    static int write_all(std::string_view b, std::chrono::steady_clock::time_point deadline) {
        using namespace std::chrono;
        while (!b.empty()) {
            ssize_t n = ::write(1, b.data(), b.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    int wait_ms = -1;
                    if (deadline != steady_clock::time_point::max()) {
                        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
                        if (left <= 0) return ETIMEDOUT;
                        wait_ms = static_cast<int>(std::min<long long>(left, 60000));
                    }
                    struct pollfd p{1, POLLOUT, 0};
                    ::poll(&p, 1, wait_ms);
                    continue;
                }
                return errno;  // the reader has gone; the end of stdin tells us so
            }
            b.remove_prefix(static_cast<size_t>(n));
        }
        return 0;
    }

    // Writes go out by our own non-blocking write() calls, and Asio only
    // says when the pipe has room: with Asio's composed write a cancelled
    // operation may already have sent part of its buffer, and the exit flush
    // would send that part again.
    void do_write() {
        sd_.async_wait(asio::posix::stream_descriptor::wait_write, [this](boost::system::error_code ec) {
            if (ec == asio::error::operation_aborted) return;
            if (ec) return fall_back_to_sync();
            on_room();
        });
    }

    void on_room() {
        bool progressed = false;
        while (!queue_.empty()) {
            const std::string_view unsent = std::string_view(queue_.front()).substr(front_written_);
            const ssize_t n = ::write(sd_.native_handle(), unsent.data(), unsent.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                if (errno == EPERM || errno == EOPNOTSUPP) return fall_back_to_sync();
                return lose_queue(os_error_text(errno));
            }
            front_written_ += static_cast<std::size_t>(n);
            if (front_written_ < queue_.front().size()) continue;
            pending_bytes_ -= queue_.front().size();
            queue_.pop_front();
            front_written_ = 0;
            progressed = true;
        }
        if (!queue_.empty()) do_write();
        // Last: the handler may write again.
        if (progressed) report_progress();
    }

    void fall_back_to_sync() {
        sync_ = true;
        pending_bytes_ = 0;
        std::deque<std::string> rest;
        rest.swap(queue_);
        std::size_t from = std::exchange(front_written_, 0);
        for (auto& b : rest) write_reporting(std::string_view(b).substr(std::exchange(from, 0)));
    }

    // Peer gone: the front buffer and everything queued after it are lost.
    void lose_queue(const std::string& text) {
        const std::size_t lost = queue_.size();
        queue_.clear();
        front_written_ = 0;
        pending_bytes_ = 0;
        for (std::size_t i = 0; i < lost; ++i) report_error(text);
    }

    asio::posix::stream_descriptor sd_;
    std::deque<std::string> queue_;
    std::size_t front_written_ = 0;  // bytes of queue_.front() the pipe has taken
    bool sync_ = false;
};

}  // namespace

std::unique_ptr<StdinReader> StdinReader::create(asio::io_context& io) {
    return std::make_unique<PosixStdinReader>(io);
}

std::unique_ptr<StdoutWriter> StdoutWriter::create(asio::io_context& io) {
    return std::make_unique<PosixStdoutWriter>(io);
}

}  // namespace orvyne::service
