// What a thread that blocks reading standard input shares with the reader
// that started it. The thread never touches the reader itself, which may be
// gone when a blocking read returns; pending operations and posted chunks
// hold this block instead. Under the block's mutex the reader marks it
// closed when it stops; from then on the thread posts nothing more and
// drops its work guard, so it never reaches an io_context that may already
// be destroyed. The block holds no I/O object of the loop for that reason.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "service/io/stdio.h"

namespace orvyne::service {

class ReaderState : public std::enable_shared_from_this<ReaderState> {
public:
    ReaderState(boost::asio::io_context& io, StdinReader::DataHandler on_data, StdinReader::EndHandler on_end)
        : io_(io), on_data_(std::move(on_data)), on_end_(std::move(on_end)) {}

    // Loop side. Keeps the loop running while a thread waits in a blocking
    // read (the loop would otherwise find nothing to do and return). False
    // once stopped: start no thread then.
    bool hold_loop();
    // Loop side: no handler runs after this returns, and the thread posts
    // nothing more.
    void stop();
    bool delivering() const { return delivering_; }
    // Loop side: hands what a read on the loop got to the handlers. The end
    // is delivered once.
    void deliver(std::string_view chunk);
    void deliver_end();

    // Either side: while paused, post_chunk() holds the thread before its
    // next read.
    void set_paused(bool paused);

    // Thread side: posts a chunk to the loop, then waits while paused. False
    // once the reader has stopped; the thread should end then.
    bool post_chunk(std::string chunk);
    // Thread side: posts the end of input and lets the loop go.
    void post_end();

private:
    boost::asio::io_context& io_;
    std::mutex mutex_;
    bool closed_ = false;  // under mutex_
    bool paused_ = false;  // under mutex_
    std::condition_variable unpaused_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;  // under mutex_
    // Loop thread only.
    bool delivering_ = true;
    StdinReader::DataHandler on_data_;
    StdinReader::EndHandler on_end_;
};

}  // namespace orvyne::service
