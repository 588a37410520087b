#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "service/io/stdio.h"

namespace orvyne::service {
namespace {

// Puts another descriptor in place of fd 0 for the life of the object.
class StdinFrom {
public:
    explicit StdinFrom(int fd) : saved_(dup(0)) {
        dup2(fd, 0);
        close(fd);
    }
    ~StdinFrom() {
        dup2(saved_, 0);
        close(saved_);
    }
    StdinFrom(const StdinFrom&) = delete;
    StdinFrom& operator=(const StdinFrom&) = delete;

private:
    int saved_;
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

INSTANTIATE_TEST_SUITE_P(Sources, PosixStdin, ::testing::Values(Source{"pipe", true}, Source{"file", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvyne::service
