/*
 * POSIX-only tests of the client config writers, built on the shared ConfigWriters fixture. They
 * cover a home path that is not valid UTF-8, a write stopped by the file size limit, writing
 * through a symbolic link, and refusing paths that are pipes, devices or read-only files. Each
 * failure case checks that the old file or node is left exactly as it was.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "installer/install/config_writers.h"
#include "installer/install/config_writers_fixture.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace orvyne::installer {
namespace {

using test::FakePlatform;
using test::TempDir;

TEST_F(ConfigWriters, HomeThatIsNotUtf8GivesAReplacementCharacter) {
    // Possible on POSIX only: the dump must not crash on it.
    p.environment.erase("APPDATA");
    // The 0xFF byte is not valid UTF-8; the written text must hold the UTF-8 replacement character
    // in its place.
    p.home = t / "u\xFF";
    ASSERT_TRUE(write_claude_desktop_config(p, t / "b.json"));
    EXPECT_NE(TempDir::read(t / "b.json").find(t.str() + "/u\xEF\xBF\xBD/AppData/Roaming/Orvyne/"), std::string::npos);
}

TEST_F(ConfigWriters, WriteThatRunsOutOfRoomLeavesTheOldFileWhole) {
    const std::string path = t.write("home/.cursor/mcp.json", "{\"mine\": 1}");
    // Going past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; ignoring it makes
    // the write fail with EFBIG instead. The limit and the handler are both restored right after
    // the call, so later tests are unaffected.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit;
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    small.rlim_cur = 40;  // smaller than the merged document
    setrlimit(RLIMIT_FSIZE, &small);
    auto r = write("cursor");
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), os_error_text(EFBIG));
    EXPECT_EQ(TempDir::read(path), "{\"mine\": 1}");
    // No temporary file is left beside the config after the failed write.
    EXPECT_EQ(all_files(), std::vector<std::string>{path});
}

TEST_F(ConfigWriters, LinkIsWrittenThroughAndPermissionsKept) {
    const std::string target = t.write("dotfiles/cursor.json", "{\"keep\": 1}");
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    t.mkdir("home/.cursor");
    const std::string link = t / "home/.cursor/mcp.json";
    // A relative link, resolved from the link's own folder to the real file.
    ASSERT_EQ(symlink("../../dotfiles/cursor.json", link.c_str()), 0);

    ASSERT_TRUE(write("cursor"));
    // The link itself stays. The merged text lands in its target, and the target keeps its 0600
    // mode.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(TempDir::read(target), "{\n  \"keep\": 1,\n" + kUrlOnly.substr(2));
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(ConfigWriters, FilesThatAreNotForUsAreLeftAlone) {
    t.mkdir("home/.cursor");
    const std::string path = t / "home/.cursor/mcp.json";
    const std::string fifo = t / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string error;
    } cases[] = {
        // Opening a pipe for reading would wait for a writer forever.
        {"a pipe", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, path + " is not a regular file; left unchanged"},
        {"a link to a pipe", [&] { ASSERT_EQ(symlink(fifo.c_str(), path.c_str()), 0); },
         path + " is not a regular file; left unchanged"},
        // Reads as empty, and the rename would replace the device itself.
        {"a link to /dev/null", [&] { ASSERT_EQ(symlink("/dev/null", path.c_str()), 0); },
         path + " is not a regular file; left unchanged"},
        {"a link to /dev/zero", [&] { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); },
         path + " is not a regular file; left unchanged"},
        {"a read-only file",
         [&] {
             t.write("home/.cursor/mcp.json", "{\"mine\": 1}");
             ASSERT_EQ(chmod(path.c_str(), 0444), 0);
         },
         path + " is read-only; left unchanged"},
    };
    // For each refusal, the node at the path must keep its inode, mode and modification time.
    // These are read with lstat, so a link is compared as the link itself.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        c.arrange();
        struct stat before;
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        auto r = write("cursor");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        struct stat after;
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_mtime, before.st_mtime);
    }
    EXPECT_EQ(TempDir::read(path), "{\"mine\": 1}");
    struct stat null_dev;
    ASSERT_EQ(stat("/dev/null", &null_dev), 0);
    // The device a link pointed to is still a character device, so nothing replaced it.
    EXPECT_TRUE(S_ISCHR(null_dev.st_mode));
}


}  // namespace
}  // namespace orvyne::installer
