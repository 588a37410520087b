// Standard streams on Windows. The handles a browser or an AI client hands
// over are anonymous pipes opened for blocking I/O, which the loop cannot
// wait on; so reading and writing each have a thread that does the blocking
// call and posts the outcome to the loop.
//
// Each thread shares a state block with its owner and never touches the
// owner itself: the owner may be gone when a blocking call returns. Under
// the block's mutex the owner marks it closed when it stops; from then on
// the thread posts nothing more and drops its work guard, so it never
// reaches an io_context that may already be destroyed.
#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "platform/platform.h"
#include "service/io/reader_state.h"
#include "service/io/stdio.h"

namespace orvyne::service {
namespace {

namespace asio = boost::asio;
using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

bool write_all(HANDLE h, std::string_view b, DWORD& error) {
    while (!b.empty()) {
        DWORD chunk = b.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(b.size());
        DWORD written = 0;
        if (!WriteFile(h, b.data(), chunk, &written, nullptr)) {
            error = GetLastError();
            return false;
        }
        if (written == 0) {
            error = ERROR_WRITE_FAULT;
            return false;
        }
        b.remove_prefix(written);
    }
    return true;
}

class WindowsStdinReader final : public StdinReader {
public:
    explicit WindowsStdinReader(asio::io_context& io) : io_(io) {}
    ~WindowsStdinReader() override { stop(); }

    void start(DataHandler on_data, EndHandler on_end) override {
        state_ = std::make_shared<ReaderState>(io_, std::move(on_data), std::move(on_end));
        if (!state_->hold_loop()) return;
        // The thread outlives a stop() while it is blocked in ReadFile; it
        // ends at the next chunk or at the end of input, or with the process.
        std::thread(read_loop, state_, GetStdHandle(STD_INPUT_HANDLE)).detach();
    }

    void stop() override {
        if (state_) state_->stop();
    }

    void pause() override {
        if (state_) state_->set_paused(true);
    }

    void resume() override {
        if (state_) state_->set_paused(false);
    }

private:
    static void read_loop(std::shared_ptr<ReaderState> st, HANDLE in) {
        std::array<char, 65536> buf;
        for (;;) {
            DWORD n = 0;
            BOOL ok = in && in != INVALID_HANDLE_VALUE && ReadFile(in, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr);
            // A pipe reports its end as an error (broken pipe), a file or
            // the console as a read of nothing: both are the end of input,
            // and so is any other failure.
            if (!ok || n == 0) return st->post_end();
            if (!st->post_chunk(std::string(buf.data(), n))) return;
        }
    }

    asio::io_context& io_;
    std::shared_ptr<ReaderState> state_;  // shared with the reading thread
};

// One write in flight: the loop keeps the queue and hands the writer thread
// one buffer at a time; the thread posts the outcome back, and the next
// buffer follows.
class WindowsStdoutWriter final : public StdoutWriter {
public:
    explicit WindowsStdoutWriter(asio::io_context& io)
        : state_(std::make_shared<State>(io, GetStdHandle(STD_OUTPUT_HANDLE))) {
        state_->owner = this;
        std::thread(write_loop, state_).detach();
    }

    ~WindowsStdoutWriter() override {
        state_->owner = nullptr;
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        state_->guard.reset();
        state_->wake.notify_all();
    }

    void write(std::string bytes) override {
        pending_bytes_ += bytes.size();
        queue_.push_back(std::move(bytes));
        if (!in_flight_) do_write();
    }

    // A blocking write to a pipe nobody reads cannot be interrupted; past
    // the deadline it is left to the writer thread, which ends with the
    // process, and everything after it is dropped.
    std::size_t flush_blocking(std::chrono::steady_clock::time_point deadline) override {
        pending_bytes_ = 0;
        std::unique_lock lock(state_->mutex);
        state_->closed = true;  // the loop has stopped: the outcome is taken here
        state_->guard.reset();
        state_->wake.notify_all();
        const auto written = [&] { return !state_->job; };
        const bool done = deadline == std::chrono::steady_clock::time_point::max()
                              ? (state_->done.wait(lock, written), true)
                              : state_->done.wait_until(lock, deadline, written);
        lock.unlock();
        if (!done) {
            const std::size_t dropped = queue_.size();
            queue_.clear();
            in_flight_ = false;
            return dropped;
        }
        if (in_flight_) {
            in_flight_ = false;
            queue_.pop_front();
        }
        std::deque<std::string> rest;
        rest.swap(queue_);
        // The reader may still take nothing: these go to a thread too, so
        // the deadline holds for them as well.
        std::size_t dropped = 0;
        for (auto& b : rest) {
            if (dropped > 0) {
                ++dropped;
                continue;
            }
            if (deadline == std::chrono::steady_clock::time_point::max()) {
                DWORD error = 0;
                if (!write_all(state_->out, b, error)) report_error(os_error_text(static_cast<int>(error)));
                continue;
            }
            if (!write_until(b, deadline)) ++dropped;
        }
        return dropped;
    }

private:
    struct State {
        State(asio::io_context& c, HANDLE h) : io(c), out(h) {}
        asio::io_context& io;
        HANDLE out;
        std::mutex mutex;
        std::condition_variable wake;  // a job is there, or closed
        std::condition_variable done;  // the job is finished
        std::optional<std::string> job;  // under mutex: the buffer being written
        bool closed = false;
        std::optional<WorkGuard> guard;
        WindowsStdoutWriter* owner = nullptr;  // loop thread only; null once the writer is gone
    };

    void do_write() {
        std::unique_lock lock(state_->mutex);
        if (state_->closed) {
            lock.unlock();
            flush_blocking(std::chrono::steady_clock::time_point::max());
            return;
        }
        in_flight_ = true;
        in_flight_bytes_ = queue_.front().size();
        // The thread writes its own copy; the queue keeps the empty place.
        state_->job = std::move(queue_.front());
        state_->guard.emplace(asio::make_work_guard(state_->io));
        state_->wake.notify_all();
    }

    // Writes one buffer on a thread of its own, waiting for it at most until
    // the deadline. False when the deadline passed first.
    bool write_until(const std::string& b, std::chrono::steady_clock::time_point deadline) {
        struct Job {
            std::mutex mutex;
            std::condition_variable done;
            bool finished = false;
            DWORD error = 0;
            std::string bytes;
            HANDLE out;
        };
        auto job = std::make_shared<Job>();
        job->bytes = b;
        job->out = state_->out;
        std::thread([job] {
            DWORD error = 0;
            write_all(job->out, job->bytes, error);
            std::lock_guard lock(job->mutex);
            job->error = error;
            job->finished = true;
            job->done.notify_all();
        }).detach();
        std::unique_lock lock(job->mutex);
        if (!job->done.wait_until(lock, deadline, [&] { return job->finished; })) return false;
        if (job->error != 0) report_error(os_error_text(static_cast<int>(job->error)));
        return true;
    }

    void on_written(DWORD error) {
        in_flight_ = false;
        if (queue_.empty()) return;
        pending_bytes_ -= std::min(pending_bytes_, in_flight_bytes_);
        queue_.pop_front();
        if (error != 0) {
            // The reader has gone: this buffer and everything after it are lost.
            std::string text = os_error_text(static_cast<int>(error));
            std::size_t lost = 1 + queue_.size();
            queue_.clear();
            pending_bytes_ = 0;
            for (std::size_t i = 0; i < lost; ++i) report_error(text);
            return;
        }
        if (!queue_.empty()) do_write();
        report_progress();
    }

    static void write_loop(std::shared_ptr<State> st) {
        std::unique_lock lock(st->mutex);
        for (;;) {
            st->wake.wait(lock, [&] { return st->job || st->closed; });
            if (!st->job) return;
            lock.unlock();
            DWORD error = 0;
            write_all(st->out, *st->job, error);  // only this thread touches the job meanwhile
            lock.lock();
            st->job.reset();
            st->done.notify_all();
            if (st->closed) return;
            asio::post(st->io, [st, error] {
                if (st->owner) st->owner->on_written(error);
            });
            st->guard.reset();
        }
    }

    std::shared_ptr<State> state_;
    std::deque<std::string> queue_;  // while a write is in flight, its (emptied) place is the front
    bool in_flight_ = false;
    std::size_t in_flight_bytes_ = 0;
};

}  // namespace

std::unique_ptr<StdinReader> StdinReader::create(asio::io_context& io) {
    return std::make_unique<WindowsStdinReader>(io);
}

std::unique_ptr<StdoutWriter> StdoutWriter::create(asio::io_context& io) {
    return std::make_unique<WindowsStdoutWriter>(io);
}

}  // namespace orvyne::service
