#include "service/log/background_writer.h"

#include <cstdlib>
#include <string>
#include <thread>

#include "service/log/log.h"
#include "service/log/log_os.h"

namespace orvyne::service {

BackgroundWriter::BackgroundWriter(std::size_t max_queued_bytes, LossReport report)
    : max_bytes_(max_queued_bytes), report_(std::move(report)) {}

BackgroundWriter::~BackgroundWriter() {
    std::unique_lock lock(mutex_);
    if (!started_) return;
    stopping_ = true;
    wake_.notify_all();
    // The thread may be stuck in a write that never returns; the process
    // writers are never destroyed, so only a test's writer gets here, and it
    // waits for its thread to see the flag.
    idle_.wait(lock, [this] { return detached_; });
}

bool BackgroundWriter::post(std::size_t bytes, Task task) {
    std::lock_guard lock(mutex_);
    if (!queue_.empty() && queued_bytes_ + bytes > max_bytes_) {
        ++lost_unreported_;
        ++lost_total_;
        return false;
    }
    queue_.push_back(Item{bytes, std::move(task)});
    queued_bytes_ += bytes;
    if (!started_) {
        started_ = true;
        std::thread([this] { run(); }).detach();
    }
    wake_.notify_one();
    return true;
}

bool BackgroundWriter::flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return queue_.empty() && !busy_; });
}

std::size_t BackgroundWriter::dropped_total() const {
    std::lock_guard lock(mutex_);
    return lost_total_;
}

void BackgroundWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return !queue_.empty() || stopping_; });
        if (queue_.empty()) break;
        Item item = std::move(queue_.front());
        queue_.pop_front();
        queued_bytes_ -= item.bytes;
        busy_ = true;
        lock.unlock();
        try {
            item.task();
        } catch (...) {
            // A line that could not be written is lost like any other.
        }
        lock.lock();
        if (queue_.empty() && lost_unreported_ > 0 && report_) {
            std::size_t lost = lost_unreported_;
            lost_unreported_ = 0;
            lock.unlock();
            try {
                report_(lost);
            } catch (...) {
            }
            lock.lock();
        }
        busy_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
    detached_ = true;
    idle_.notify_all();
}

namespace {

// Far more than a burst of ordinary lines; a single line of any size is
// still taken when nothing waits before it.
constexpr std::size_t kQueueCap = 4u * 1024 * 1024;
constexpr auto kExitFlushLimit = std::chrono::seconds(2);

void flush_at_exit() {
    process_stderr_writer().flush(kExitFlushLimit);
    process_log_file_writer().flush(kExitFlushLimit);
}

void register_exit_flush() {
    static const bool registered = [] {
        std::atexit(flush_at_exit);
        return true;
    }();
    (void)registered;
}

}  // namespace

BackgroundWriter& process_stderr_writer() {
    // Never destroyed: its thread may be stuck in a write when the process ends.
    static BackgroundWriter* writer = new BackgroundWriter(kQueueCap, [](std::size_t lost) {
        log_os::write_stderr("[" + iso_timestamp(system_now_ms()) + "] " + std::to_string(lost) +
                             " lines for standard error were lost: it was not being read.\n");
    });
    register_exit_flush();
    return *writer;
}

BackgroundWriter& process_log_file_writer() {
    static BackgroundWriter* writer = new BackgroundWriter(kQueueCap, [](std::size_t lost) {
        stderr_line("[" + iso_timestamp(system_now_ms()) + "] " + std::to_string(lost) +
                    " lines for the log file were lost: writing it did not keep up.");
    });
    register_exit_flush();
    return *writer;
}

}  // namespace orvyne::service
