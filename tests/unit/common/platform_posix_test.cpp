/*
 * Tests the shared path and text helpers and the POSIX system platform: joining paths, validating
 * UTF-8, formatting OS errors, reading environment variables with a fallback from Windows folder
 * names to XDG folders, replacing files atomically, and creating, listing, inspecting and reading
 * directories and files. The environment tests change HOME and related variables for the whole
 * process. The write tests lower the file-size limit and ignore SIGXFSZ, and they put both back
 * before asserting. Each write test counts the entries in the target's folder to show that a
 * replace, whether it succeeds or fails, leaves no temporary file behind.
 */
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "common/utf8.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace orvyne {
namespace {

using test::TempDir;

// join_path puts exactly one separator between base and piece: it adds none when the base already
// ends with it, and none when the base is empty.
TEST(JoinPath, NeverDoublesTheSeparator) {
    struct Case { const char* base; const char* piece; char sep; const char* want; };
    // The two middle pairs show that the separator is whatever the caller passes, so a Windows
    // path is joined the same way on this platform.
    for (auto c : {Case{"/home/a", ".cursor", '/', "/home/a/.cursor"},
                   Case{"/home/a/", ".cursor", '/', "/home/a/.cursor"},
                   Case{"C:\\Users\\a", "AppData", '\\', "C:\\Users\\a\\AppData"},
                   Case{"C:\\Users\\a\\", "AppData", '\\', "C:\\Users\\a\\AppData"},
                   Case{"", "x", '/', "x"}}) {
        // Streaming the base names the failing case, because the loop reports every case under one
        // test.
        EXPECT_EQ(join_path(c.base, c.piece, c.sep), c.want) << c.base;
    }
}

// The same table as in the UTF-8 unit test, so that this platform's test binary checks the
// validator too.
TEST(Utf8, AcceptsWellFormedAndRefusesTheRest) {
    EXPECT_TRUE(is_valid_utf8("plain"));
    EXPECT_TRUE(is_valid_utf8("\xC3\xA4rger \xE2\x80\xA6 \xF0\x9F\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("\xC3"));              // truncated
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
    // 0xFF can never appear in well-formed UTF-8, whatever comes around it.
    EXPECT_FALSE(is_valid_utf8("\xFF"));
}

// The format is the system message followed by " (os error N)", and other tests search for that
// suffix to tell which error a call met.
TEST(OsErrorText, EndsWithTheCode) {
    EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
}

// APPDATA resolves as an explicit APPDATA, then XDG_CONFIG_HOME, then HOME/.config; LOCALAPPDATA
// falls back to HOME/.local/share.
TEST(PosixPlatform, AppDataFallsBackToXdgFolders) {
    TempDir t;
    auto& p = system_platform();
    // HOME points at the temporary folder, so the fallback paths can be compared against it.
    setenv("HOME", t.str().c_str(), 1);
    // All four variables are cleared so that only HOME decides the first two answers.
    unsetenv("APPDATA");
    unsetenv("LOCALAPPDATA");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(p.env("APPDATA").value, t / ".config");
    EXPECT_EQ(p.env("LOCALAPPDATA").value, t / ".local/share");
    setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
    // Once XDG_CONFIG_HOME is set it replaces the HOME-based folder for APPDATA.
    EXPECT_EQ(p.env("APPDATA").value, "/xdg/config");
    setenv("APPDATA", "/explicit", 1);
    // An explicit APPDATA wins over XDG_CONFIG_HOME.
    EXPECT_EQ(p.env("APPDATA").value, "/explicit");
    // A value that is not valid UTF-8 is reported as not_unicode instead of being passed on as
    // text.
    setenv("APPDATA", "\xFF", 1);
    EXPECT_EQ(p.env("APPDATA").state, EnvState::not_unicode);
    EXPECT_EQ(p.env("ORVYNE_SURELY_UNSET_VARIABLE").state, EnvState::unset);
    // Removes the variables this test set so later tests do not see them.
    unsetenv("APPDATA");
    unsetenv("XDG_CONFIG_HOME");
}

// Writing through a symlink must change the file the link points to, keep the link in place, and
// keep the target's permission bits.
TEST(PosixPlatform, WriteReplacesAtomicallyAndKeepsModeAndLinks) {
    TempDir t;
    auto& p = system_platform();
    auto target = t.write("real/config.json", "old");
    // 0640 is a mode a freshly created temporary file would not normally get, so keeping it shows
    // the mode was copied over.
    chmod(target.c_str(), 0640);
    auto link = t / "link.json";
    std::filesystem::create_symlink(target, link);

    ASSERT_TRUE(p.write_file(link, "new").ok());
    // Renaming a temporary file over the link path itself would turn the link into a plain file;
    // this checks that it stayed a link.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(TempDir::read(target), "new");
    struct stat st;
    stat(target.c_str(), &st);
    // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
    // bits of st_mode.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // No temporary file is left beside the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t / "real"), {}), 1);
}

// Root bypasses directory permissions, so the read-only folder below would not make the write
// fail.
TEST(PosixPlatform, FailedWriteLeavesOldFileWholeAndNoTemporary) {
    if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    TempDir t;
    auto& p = system_platform();
    auto target = t.write("ro/config.json", "old");
    // 0555 forbids creating entries in the folder, so no temporary file can be made beside the
    // target.
    chmod((t / "ro").c_str(), 0555);
    auto r = p.write_file(target, "new");
    ASSERT_FALSE(r.ok());
    // 13 is EACCES on Linux, the error for a refused create in a folder without write permission.
    EXPECT_NE(r.error().find("(os error 13)"), std::string::npos) << r.error();
    EXPECT_EQ(TempDir::read(target), "old");
    // A single entry, the old file, means nothing was left over from the failed attempt.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t / "ro"), {}), 1);
}

TEST(PosixPlatform, WriteThatFailsMidwayLeavesOldFileWhole) {
    // A file-size limit makes write() itself fail, for root too.
    TempDir t;
    auto target = t.write("c/config.json", "old");
    struct rlimit old_limit;
    getrlimit(RLIMIT_FSIZE, &old_limit);
    // Going over RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; when it is
    // ignored, write() returns EFBIG instead.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // 4 bytes is less than the 25-byte new content, so the temporary file takes a partial write
    // and the next write fails.
    small.rlim_cur = 4;
    setrlimit(RLIMIT_FSIZE, &small);
    auto r = system_platform().write_file(target, "a much longer new content");
    // The limit and the handler are restored before any ASSERT, so a failing assertion cannot
    // leave the process with a 4-byte file limit.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(r.ok());
    // 27 is EFBIG on Linux, the error a write past the file-size limit reports.
    EXPECT_NE(r.error().find("(os error 27)"), std::string::npos) << r.error();
    EXPECT_EQ(TempDir::read(target), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t / "c"), {}), 1);
}

TEST(PosixPlatform, WriteIntoAFolderPathFails) {
    TempDir t;
    // The target is an existing directory, so the write must fail and report an OS error.
    auto r = system_platform().write_file(t.mkdir("dir"), "x");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("os error"), std::string::npos);
}

// create_dirs succeeds when the folders already exist but fails when a plain file is in the way;
// list_dir returns only the names directly inside a folder.
TEST(PosixPlatform, CreateDirsAndListAndMetadata) {
    TempDir t;
    auto& p = system_platform();
    ASSERT_TRUE(p.create_dirs(t / "a/b/c").ok());
    ASSERT_TRUE(p.create_dirs(t / "a/b/c").ok());
    auto file = t.write("a/f", "x");
    EXPECT_FALSE(p.create_dirs(file).ok());
    auto names = p.list_dir(t / "a");
    ASSERT_TRUE(names.ok());
    // The two entries are the folder b and the file f; the nested c is not listed.
    EXPECT_EQ(names->size(), 2u);
    EXPECT_TRUE(p.metadata(t / "a/b")->is_dir);
    EXPECT_TRUE(p.metadata(file)->is_file);
    // A missing path is returned as an error result, not as metadata with both flags false.
    EXPECT_FALSE(p.metadata(t / "missing").ok());
    EXPECT_FALSE(p.list_dir(t / "missing").ok());
    auto content = p.read_file(file);
    ASSERT_TRUE(content.ok());
    EXPECT_EQ(*content, "x");
}

}  // namespace
}  // namespace orvyne
