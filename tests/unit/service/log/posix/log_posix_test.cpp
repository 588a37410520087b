/*
 * Checks on POSIX that LogFile creates its folders with mode 0700 and its files with 0600,
 * including both files after rotation. An existing file with wider permissions is narrowed when
 * written to, and its earlier content is kept.
 */
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "service/log/log.h"
#include "support/temp_dir.h"

namespace orvyne::service {
namespace {

using test::TempDir;

unsigned mode_of(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(LogFilePosix, FoldersAndFilesAreTheUsersAlone) {
    TempDir tmp;
    // With a mask of 0, any narrow mode seen must come from LogFile itself, not from the process
    // umask; the old mask is restored at the end.
    const mode_t old_mask = ::umask(0);  // whatever the umask allows
    const std::string path = tmp / "a/b/orvyne-mcp.log";
    LogFile log(
        path, [] { return std::int64_t{0}; }, [](std::string_view) {}, false, 64);
    log.write("one");
    EXPECT_EQ(mode_of(tmp / "a"), 0700u);
    EXPECT_EQ(mode_of(tmp / "a/b"), 0700u);
    EXPECT_EQ(mode_of(path), 0600u);
    // After rotating, both files.
    log.write(std::string(80, 'x'));
    // 27 + 80 + 1 bytes on top of the first line passes the limit of 64, so this write rotated the
    // file into .1.
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(path + ".1"), 0600u);

    // A file an older version left readable by everyone is made private.
    const std::string old = tmp.write("old.log", "[x] earlier\n");
    ::chmod(old.c_str(), 0644);
    LogFile again(
        old, [] { return std::int64_t{0}; }, [](std::string_view) {});
    again.write("now");
    EXPECT_EQ(mode_of(old), 0600u);
    EXPECT_EQ(TempDir::read(old), "[x] earlier\n[1970-01-01T00:00:00.000Z] now\n");
    ::umask(old_mask);
}

}  // namespace
}  // namespace orvyne::service
