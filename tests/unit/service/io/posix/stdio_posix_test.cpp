#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "service/io/stdio.h"

namespace orvyne::service {
namespace {

// Puts another descriptor in place of fd `target` (0 or 1) for the life of
// the object.
class Redirect {
public:
    Redirect(int target, int fd) : target_(target), saved_(dup(target)) {
        dup2(fd, target_);
        close(fd);
    }
    ~Redirect() {
        dup2(saved_, target_);
        close(saved_);
    }
    Redirect(const Redirect&) = delete;
    Redirect& operator=(const Redirect&) = delete;

private:
    int target_;
    int saved_;
};

struct StdinFrom : Redirect {
    explicit StdinFrom(int fd) : Redirect(0, fd) {}
};

// Standard input of either kind the reader meets: a pipe it can poll, or a
// regular file that a thread reads.
struct Source {
    const char* name;
    bool pipe;
};

// Opens the source holding `bytes` and returns the descriptor to read, and
// for a pipe the end to write more to (or -1).
std::pair<int, int> open_source(const Source& source, const std::string& bytes) {
    if (source.pipe) {
        int ends[2];
        if (pipe(ends) != 0) return {-1, -1};
        if (write(ends[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return {-1, -1};
        return {ends[0], ends[1]};
    }
    char path[] = "/tmp/orvyne-stdin-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return {-1, -1};
    unlink(path);
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return {-1, -1};
    lseek(fd, 0, SEEK_SET);
    return {fd, -1};
}

class PosixStdin : public ::testing::TestWithParam<Source> {};

TEST_P(PosixStdin, DeliversEverythingThenTheEndOnce) {
    const std::string bytes(50000, 'x');
    auto [in, more] = open_source(GetParam(), bytes);
    ASSERT_GE(in, 0);
    StdinFrom redirect(in);
    boost::asio::io_context io;
    std::string got;
    int ends = 0;
    auto reader = StdinReader::create(io);
    reader->start([&](std::string_view chunk) { got.append(chunk); }, [&] { ++ends; });
    if (more >= 0) close(more);
    // Nothing else is on the loop: it runs exactly until the end is delivered.
    io.run();
    EXPECT_EQ(got.size(), bytes.size());
    EXPECT_EQ(ends, 1);
}

TEST_P(PosixStdin, NothingIsDeliveredOnceStoppedEvenAfterTheReaderIsGone) {
    // A large input keeps the reading thread busy while the reader goes.
    const std::string bytes(GetParam().pipe ? 1000 : 8 << 20, 'x');
    auto [in, more] = open_source(GetParam(), bytes);
    ASSERT_GE(in, 0);
    StdinFrom redirect(in);
    boost::asio::io_context io;
    bool stopped = false, late = false;
    auto reader = StdinReader::create(io);
    reader->start([&](std::string_view) { late = late || stopped; }, [&] { late = late || stopped; });
    io.poll();
    reader->stop();
    stopped = true;
    reader.reset();
    if (more >= 0) {
        EXPECT_EQ(write(more, "more", 4), 4);
        close(more);
    }
    io.run();
    EXPECT_FALSE(late);
}

// The exit flush after the pipe took part of an answer: the rest follows,
// and no byte goes out twice. (Nothing may fail while fd 1 is the pipe:
// the test's own output would land in it.)
TEST(PosixStdout, TheExitFlushGoesOnWhereThePipeStopped) {
    std::string message;
    for (int i = 0; message.size() < (1u << 20); ++i) message += std::to_string(i) + ",";
    message += "\n";
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::string got;
    std::size_t dropped = 1;
    std::thread reader;
    {
        Redirect to_pipe(1, ends[1]);
        boost::asio::io_context io;
        auto writer = StdoutWriter::create(io);
        writer->write(message);
        // The pipe takes what fits; the rest waits for a reader.
        for (int i = 0; i < 10; ++i) io.poll();
        reader = std::thread([&got, in = ends[0]] {
            char buf[65536];
            for (ssize_t n; (n = read(in, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
            close(in);
        });
        dropped = writer->flush_blocking(std::chrono::steady_clock::now() + std::chrono::seconds(30));
    }
    reader.join();
    EXPECT_EQ(dropped, 0u);
    EXPECT_EQ(got.size(), message.size());
    EXPECT_TRUE(got == message);
}

INSTANTIATE_TEST_SUITE_P(Sources, PosixStdin, ::testing::Values(Source{"pipe", true}, Source{"file", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvyne::service
