/*
 * Backs the state block shared by the loop and the stdin thread. The thread posts chunks and the
 * end under mutex_, checking closed_ first. The loop side gates handler calls with delivering_,
 * which only the loop thread touches.
 */
#include "service/io/reader_state.h"

#include <boost/asio/post.hpp>

namespace orvyne::service {

bool ReaderState::hold_loop() {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    guard_.emplace(boost::asio::make_work_guard(io_));
    return true;
}

void ReaderState::stop() {
    delivering_ = false;
    std::lock_guard lock(mutex_);
    closed_ = true;
    guard_.reset();
    unpaused_.notify_all();
}

void ReaderState::set_paused(bool paused) {
    std::lock_guard lock(mutex_);
    paused_ = paused;
    if (!paused) unpaused_.notify_all();
}

void ReaderState::deliver(std::string_view chunk) {
    if (delivering_) on_data_(chunk);
}

void ReaderState::deliver_end() {
    if (!delivering_) return;
    delivering_ = false;
    on_end_();
}

bool ReaderState::post_chunk(std::string chunk) {
    std::unique_lock lock(mutex_);
    if (closed_) return false;
    boost::asio::post(io_, [self = shared_from_this(), chunk = std::move(chunk)] { self->deliver(chunk); });
    // The chunk is posted before the pause wait, so what was already read is still delivered;
    // stop() ends this wait by setting closed_.
    unpaused_.wait(lock, [&] { return !paused_ || closed_; });
    return !closed_;
}

void ReaderState::post_end() {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    boost::asio::post(io_, [self = shared_from_this()] { self->deliver_end(); });
    closed_ = true;
    guard_.reset();
}

}  // namespace orvyne::service
