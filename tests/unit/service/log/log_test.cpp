/*
 * Unit tests for the logging layer: timestamp formatting, the per-platform choice of the log file
 * path, and LogFile, which stamps each text once, hands the stamped line to a sink and appends it
 * to a file. Each LogFile test builds one on a path under a TempDir, with an injected clock that
 * returns fixed or counting milliseconds and a Captured sink, then compares the sink's lines with
 * the file's bytes. The rotation and sharing tests pass a size limit as the fifth constructor
 * argument. The last test routes writeLog through the object installed with set_process_log.
 */
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service/log/log.h"
#include "support/temp_dir.h"

namespace orvyne::service {
namespace {

using test::TempDir;

// Each case pairs milliseconds since the Unix epoch with its expected UTC text. The millisecond
// digits 000, 123, 999 and 001 show that leading zeros are kept, which holds every result at
// exactly 24 characters; one case falls on a leap day.
TEST(IsoTimestamp, IsUtcWithMillisecondsAnd24Characters) {
    struct Case {
        std::int64_t ms;
        const char* want;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1738314307123, "2025-01-31T09:05:07.123Z"},
        {951782400999, "2000-02-29T00:00:00.999Z"},
        {4102444799001, "2099-12-31T23:59:59.001Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(iso_timestamp(c.ms), c.want);
        EXPECT_EQ(iso_timestamp(c.ms).size(), 24u);
    }
}

// The cases fix these rules. Linux ignores the app-data value and uses home plus .local/share, and
// a trailing slash on home gives no doubled separator. macOS and other systems use their own
// folders under home. Windows takes a set, non-empty app-data value, which is enough even without
// a home, and otherwise falls back to home plus AppData\Roaming. With no home and no usable
// app-data, the result is empty.
TEST(LogFilePath, PerPlatform) {
    // Unset and set-but-empty are distinct states, and the Windows cases below expect both to fall
    // back to home.
    EnvValue unset;
    EnvValue empty{EnvState::set, ""};
    EnvValue appdata{EnvState::set, "C:\\Users\\ann\\AppData\\Roaming"};
    std::optional<std::string> home = "/home/ann";
    std::optional<std::string> win_home = "C:\\Users\\ann";
    struct Case {
        OsKind os;
        std::optional<std::string> home;
        EnvValue appdata;
        std::string want;
    } cases[] = {
        {OsKind::linux, home, unset, "/home/ann/.local/share/orvyne/orvyne-mcp.log"},
        {OsKind::linux, std::string("/home/ann/"), appdata, "/home/ann/.local/share/orvyne/orvyne-mcp.log"},
        {OsKind::macos, home, unset, "/home/ann/Library/Application Support/Orvyne/orvyne-mcp.log"},
        {OsKind::other, home, unset, "/home/ann/.orvyne/orvyne-mcp.log"},
        {OsKind::windows, win_home, appdata, "C:\\Users\\ann\\AppData\\Roaming\\Orvyne\\orvyne-mcp.log"},
        {OsKind::windows, win_home, unset, "C:\\Users\\ann\\AppData\\Roaming\\Orvyne\\orvyne-mcp.log"},
        {OsKind::windows, win_home, empty, "C:\\Users\\ann\\AppData\\Roaming\\Orvyne\\orvyne-mcp.log"},
        {OsKind::windows, std::nullopt, EnvValue{EnvState::set, "D:\\Roam"}, "D:\\Roam\\Orvyne\\orvyne-mcp.log"},
        {OsKind::windows, std::nullopt, unset, ""},
        {OsKind::linux, std::nullopt, unset, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(log_file_path(c.os, c.home, c.appdata), c.want);
}

// The sink lambda captures this, so it may only be called while this Captured object lives. Each
// test declares it before the LogFile so that it is destroyed after it.
struct Captured {
    std::vector<std::string> lines;
    LineSink sink() {
        return [this](std::string_view l) { lines.emplace_back(l); };
    }
};

// The clock returns now++, so the second write is stamped .124Z after .123Z, which shows the clock
// is read once per write. The sink gets the line with no newline, while the file gets one after
// each entry. Neither folder a nor a/b exists beforehand.
TEST(LogFile, WritesTimestampedLineToSinkAndAppendsToFileCreatingFolders) {
    TempDir tmp;
    std::string path = tmp / "a/b/orvyne-mcp.log";
    std::int64_t now = 1738314307123;
    Captured err;
    LogFile log(path, [&] { return now++; }, err.sink());

    log.write("POST /mcp done (status 200)");
    log.write("Ünïcode ✓");

    ASSERT_EQ(err.lines.size(), 2u);
    EXPECT_EQ(err.lines[0], "[2025-01-31T09:05:07.123Z] POST /mcp done (status 200)");
    EXPECT_EQ(TempDir::read(path),
              "[2025-01-31T09:05:07.123Z] POST /mcp done (status 200)\n"
              "[2025-01-31T09:05:07.124Z] Ünïcode ✓\n");
}

// tmp.write creates the file with earlier content first; the new LogFile must append after that
// content and not truncate it.
TEST(LogFile, AppendsToWhatEarlierRunsWrote) {
    TempDir tmp;
    std::string path = tmp.write("orvyne/orvyne-mcp.log", "older line\n");
    Captured err;
    LogFile log(path, [] { return std::int64_t{0}; }, err.sink());
    log.write("next");
    EXPECT_EQ(TempDir::read(path), "older line\n[1970-01-01T00:00:00.000Z] next\n");
}

// Only the first line of the text gets the bracketed timestamp. The continuation lines follow
// unchanged, and a single newline ends the whole entry.
TEST(LogFile, MultiLineTextCarriesOneTimestamp) {
    TempDir tmp;
    std::string path = tmp / "l/orvyne-mcp.log";
    Captured err;
    LogFile log(path, [] { return std::int64_t{0}; }, err.sink());
    log.write("POST /mcp error: boom\n    at handler\n    at loop");
    EXPECT_EQ(TempDir::read(path), "[1970-01-01T00:00:00.000Z] POST /mcp error: boom\n    at handler\n    at loop\n");
}

// When the folder cannot be made, the sink still gets the line. Once the blocking file is gone,
// the next write must create the folder and the file, so a failed creation is tried again and not
// remembered.
TEST(LogFile, UnwritableFolderLeavesStderrAndRetriesCreationLater) {
    TempDir tmp;
    // A file where the folder should be: creation fails until it is removed.
    std::string blocker = tmp.write("logs", "not a folder");
    std::string path = tmp / "logs/orvyne-mcp.log";
    Captured err;
    LogFile log(path, [] { return std::int64_t{0}; }, err.sink());

    log.write("first");
    EXPECT_EQ(err.lines.size(), 1u);

    std::filesystem::remove(blocker);
    log.write("second");
    EXPECT_EQ(err.lines.size(), 2u);
    // Only the second line is in the file: the first was dropped, not held back for later.
    EXPECT_EQ(TempDir::read(path), "[1970-01-01T00:00:00.000Z] second\n");
}

// The first write creates the folder; after it is deleted, the sink must still get both lines, and
// the folder must not come back.
TEST(LogFile, FolderRemovedAfterCreationFailsSilently) {
    TempDir tmp;
    std::string dir = tmp / "gone";
    std::string path = dir + "/orvyne-mcp.log";
    Captured err;
    LogFile log(path, [] { return std::int64_t{0}; }, err.sink());
    log.write("one");
    std::filesystem::remove_all(dir);
    log.write("two");
    EXPECT_EQ(err.lines.size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(dir));
}

// Splits a file into lines without their newlines; a missing file gives no lines. Text whose last
// line lacks a newline fails the test, so a torn or half-written entry shows up here.
std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> lines;
    if (!std::filesystem::exists(path)) return lines;
    const std::string text = TempDir::read(path);
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = text.find('\n', at);
        EXPECT_NE(end, std::string::npos) << "unended last line in " << path;
        if (end == std::string::npos) break;
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Rotation renames the current file to .1, replacing any older .1, and starts a new file. At most
// two files ever exist, so .2 must never appear.
TEST(LogFile, RotatesIntoDotOneAndKeepsAtMostTwoFiles) {
    TempDir tmp;
    const std::string path = tmp / "orvyne-mcp.log";
    Captured err;
    // Each line is 27 + 4 + 1 = 32 bytes; three fit under 100.
    LogFile log(
        path, [] { return std::int64_t{0}; }, err.sink(), false, 100);
    // n100 to n109 keep every text at four characters, so each line is exactly the 32 bytes the
    // limit arithmetic assumes.
    for (int i = 0; i < 10; ++i) log.write("n" + std::to_string(100 + i));
    // Lines 0-2, 3-5, 6-8 filled a file each; the second replaced the first
    // as .1, and the newest holds line 9.
    EXPECT_EQ(lines_of(path), std::vector<std::string>{"[1970-01-01T00:00:00.000Z] n109"});
    EXPECT_EQ(lines_of(path + ".1"),
              (std::vector<std::string>{"[1970-01-01T00:00:00.000Z] n106", "[1970-01-01T00:00:00.000Z] n107",
                                        "[1970-01-01T00:00:00.000Z] n108"}));
    EXPECT_FALSE(std::filesystem::exists(path + ".2"));
    // Rotation affects only the files; the sink received all ten lines.
    EXPECT_EQ(err.lines.size(), 10u);

    // A line longer than the limit still goes out, whole, in a file of its own.
    log.write(std::string(300, 'x'));
    // The long line is 27 + 300 + 1 = 328 bytes. Adding it to the 32 bytes already in the file
    // passes 100, so the file rotates first: n109 moves to .1 and the long line stands alone.
    EXPECT_EQ(lines_of(path), std::vector<std::string>{"[1970-01-01T00:00:00.000Z] " + std::string(300, 'x')});
    EXPECT_EQ(lines_of(path + ".1"), std::vector<std::string>{"[1970-01-01T00:00:00.000Z] n109"});
}

// Four threads, each with its own LogFile on one path, write 400 lines. Each uses its own filler
// letter and length (100, 137, 174 or 211), so a torn or interleaved write would show as a line
// whose filler does not match its instance digit.
TEST(LogFile, InstancesSharingTheFileNeverTearLines) {
    TempDir tmp;
    const std::string path = tmp / "shared/orvyne-mcp.log";
    constexpr int kInstances = 4;
    constexpr int kLines = 400;
    // Each instance its own LogFile, as separate processes have; a small
    // limit makes them rotate the file under each other many times.
    std::vector<std::thread> writers;
    for (int w = 0; w < kInstances; ++w) {
        writers.emplace_back([&, w] {
            LogFile log(
                path, [] { return std::int64_t{0}; }, [](std::string_view) {}, false, 16 * 1024);
            const std::string filler(100 + 37 * w, static_cast<char>('a' + w));
            for (int i = 0; i < kLines; ++i)
                log.write(std::to_string(w) + " " + std::to_string(i) + " " + filler + ".");
        });
    }
    for (auto& t : writers) t.join();
    std::size_t seen = 0;
    // Lines rotated out beyond .1 are gone, so only the two kept files are checked, and the total
    // count is only required to be positive.
    for (const auto& file : {path, path + ".1"}) {
        for (const auto& line : lines_of(file)) {
            ++seen;
            // "[timestamp] w i fff...f." with the filler of instance w.
            ASSERT_EQ(line.rfind("[1970-01-01T00:00:00.000Z] ", 0), 0u) << line;
            // Byte 27 is the instance digit, right after the 27-character timestamp prefix. The
            // filler starts after the space that follows the line counter, which is searched for
            // from byte 29 on.
            const int w = line[27] - '0';
            ASSERT_TRUE(w >= 0 && w < kInstances) << line;
            const auto filler_at = line.find(' ', 29) + 1;
            EXPECT_EQ(line.substr(filler_at), std::string(100 + 37 * w, static_cast<char>('a' + w)) + ".") << line;
        }
        // Instances that looked at the size at once may each add a line.
        EXPECT_LE(std::filesystem::file_size(file), 16u * 1024 + kInstances * 300) << file;
    }
    EXPECT_GT(seen, 0u);
}

TEST(LogFile, EmptyPathLogsToSinkOnly) {
    Captured err;
    LogFile log("", [] { return std::int64_t{0}; }, err.sink());
    log.write("x");
    EXPECT_EQ(err.lines, std::vector<std::string>{"[1970-01-01T00:00:00.000Z] x"});
}

// writeLog writes through the LogFile handed to set_process_log. That object is reset to nullptr
// so that no process log stays installed after this test.
TEST(WriteLog, GoesThroughTheProcessLog) {
    TempDir tmp;
    std::string path = tmp / "p/orvyne-mcp.log";
    Captured err;
    set_process_log(std::make_shared<LogFile>(path, [] { return std::int64_t{0}; }, err.sink()));
    writeLog("MCP session created: abc");
    set_process_log(nullptr);
    EXPECT_EQ(err.lines, std::vector<std::string>{"[1970-01-01T00:00:00.000Z] MCP session created: abc"});
    EXPECT_EQ(TempDir::read(path), "[1970-01-01T00:00:00.000Z] MCP session created: abc\n");
}

}  // namespace
}  // namespace orvyne::service
