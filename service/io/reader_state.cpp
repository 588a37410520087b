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
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    boost::asio::post(io_, [self = shared_from_this(), chunk = std::move(chunk)] { self->deliver(chunk); });
    return true;
}

void ReaderState::post_end() {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    boost::asio::post(io_, [self = shared_from_this()] { self->deliver_end(); });
    closed_ = true;
    guard_.reset();
}

}  // namespace orvyne::service
