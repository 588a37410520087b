// Writes that may block (a standard-error pipe nobody reads, a slow disk)
// done on a thread of their own, so the event loop never waits for them.
// Tasks run in the order posted. The queue is bounded: past the cap a task
// is dropped and counted, and once the writer has caught up a single report
// of how many were lost is run through the writer itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace orvyne::service {

class BackgroundWriter {
public:
    using Task = std::function<void()>;
    // Receives the number of tasks dropped since the last report; runs on the
    // writer's thread.
    using LossReport = std::function<void(std::size_t lost)>;

    // The thread starts with the first post. The object must outlive the
    // thread: keep it for the life of the process (see process_stderr_writer).
    BackgroundWriter(std::size_t max_queued_bytes, LossReport report);
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;
    ~BackgroundWriter();

    // Queues a task that writes `bytes` bytes. A task always fits into an
    // empty queue, whatever its size. False when it was dropped.
    bool post(std::size_t bytes, Task task);

    // Waits until everything posted so far has run, at most `limit`. False
    // when time ran out (the writer is stuck in a write).
    bool flush(std::chrono::milliseconds limit);

    // Tasks dropped since the start.
    std::size_t dropped_total() const;

private:
    struct Item {
        std::size_t bytes;
        Task task;
    };
    void run();

    const std::size_t max_bytes_;
    LossReport report_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Item> queue_;
    std::size_t queued_bytes_ = 0;
    std::size_t lost_unreported_ = 0;
    std::size_t lost_total_ = 0;
    bool busy_ = false;
    bool started_ = false;
    bool stopping_ = false;
    bool detached_ = false;
};

// The writer behind every line to standard error (write_stderr, stderr_line
// and the diagnostics): created on first use, kept for the life of the
// process, and flushed (for up to two seconds) when the process exits
// normally.
BackgroundWriter& process_stderr_writer();

// The same for appends to the log file (see LogFile's in_background).
BackgroundWriter& process_log_file_writer();

}  // namespace orvyne::service
