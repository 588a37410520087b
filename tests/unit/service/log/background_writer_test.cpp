#include "service/log/background_writer.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvyne::service {
namespace {

// A write that blocks until opened, like a full pipe nobody drains.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void wait() {
        std::unique_lock l(m);
        cv.wait(l, [this] { return open; });
    }
    void release() {
        std::lock_guard l(m);
        open = true;
        cv.notify_all();
    }
};

TEST(BackgroundWriter, BlockedWriteNeitherBlocksThePosterNorGrowsWithoutBound) {
    Gate gate;
    std::mutex m;
    std::vector<std::string> written;
    std::vector<std::size_t> reports;
    {
        BackgroundWriter writer(100, [&](std::size_t lost) {
            std::lock_guard l(m);
            reports.push_back(lost);
        });
        auto line = [&](std::string text) {
            return [&, text] {
                std::lock_guard l(m);
                written.push_back(text);
            };
        };
        // The first write hangs; the poster goes on.
        EXPECT_TRUE(writer.post(10, [&] {
            gate.wait();
            std::lock_guard l(m);
            written.push_back("first");
        }));
        int taken = 0;
        for (int i = 0; i < 50; ++i) taken += writer.post(30, line("l" + std::to_string(i)));
        // The hanging write may or may not have left the queue yet.
        EXPECT_GE(taken, 3);
        EXPECT_LE(taken, 4);
        EXPECT_FALSE(writer.flush(std::chrono::milliseconds(50)));
        EXPECT_EQ(writer.dropped_total(), 50u - taken);

        gate.release();
        EXPECT_TRUE(writer.flush(std::chrono::seconds(20)));
        std::lock_guard l(m);
        ASSERT_EQ(written.size(), 1u + taken);
        EXPECT_EQ(written[0], "first");
        EXPECT_EQ(written[1], "l0");
        // One report for the whole loss, after the writer caught up.
        EXPECT_EQ(reports, std::vector<std::size_t>{50u - taken});
    }

    // A line of any size goes into an empty queue.
    BackgroundWriter big(10, nullptr);
    std::atomic<int> ran{0};
    EXPECT_TRUE(big.post(1000000, [&] { ++ran; }));
    EXPECT_TRUE(big.flush(std::chrono::seconds(20)));
    EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace orvyne::service
