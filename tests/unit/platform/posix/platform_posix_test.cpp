/*
 * Tests the POSIX behaviour of system_platform(): environment fallbacks for APPDATA, LOCALAPPDATA
 * and HOME, and how reads and writes treat links, special files, size caps, permissions and
 * ownership. Writes are expected to go through a temporary file beside the target, so each failure
 * test checks both that the old content survives and that the folder holds no extra entry. Several
 * tests change process-wide state (environment variables, the file-size limit, the SIGXFSZ
 * handler) and put it back before they assert or end.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "common/utf8.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace orvyne {
namespace {

using test::TempDir;

TEST(OsErrorText, EndsWithTheCode) {
    EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
}

TEST(PosixPlatform, AppDataFallsBackToXdgFolders) {
    TempDir t;
    auto& p = system_platform();
    // The environment is shared with later tests, so the APPDATA and XDG variables set here are
    // unset again at the end.
    setenv("HOME", t.str().c_str(), 1);
    unsetenv("APPDATA");
    unsetenv("LOCALAPPDATA");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    // With neither APPDATA nor the XDG variables set, APPDATA falls back to HOME/.config and
    // LOCALAPPDATA to HOME/.local/share.
    EXPECT_EQ(p.env("APPDATA").value, t / ".config");
    EXPECT_EQ(p.env("LOCALAPPDATA").value, t / ".local/share");
    // Precedence runs APPDATA itself, then XDG_CONFIG_HOME, then the folder under HOME.
    setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
    EXPECT_EQ(p.env("APPDATA").value, "/xdg/config");
    setenv("APPDATA", "/explicit", 1);
    EXPECT_EQ(p.env("APPDATA").value, "/explicit");
    setenv("APPDATA", "\xFF", 1);
    // A value that is not valid UTF-8 is reported as not_unicode instead of being returned.
    EXPECT_EQ(p.env("APPDATA").state, EnvState::not_unicode);
    EXPECT_EQ(p.env("ORVYNE_SURELY_UNSET_VARIABLE").state, EnvState::unset);
    unsetenv("APPDATA");
    unsetenv("XDG_CONFIG_HOME");
}

// A relative or empty HOME would put files under the current folder: the
// account's own folder is taken instead. Relative XDG folders are ignored.
TEST(PosixPlatform, HomeIsAlwaysAnAbsoluteFolder) {
    auto& p = system_platform();
    const char* saved = getenv("HOME");
    // The setenv and unsetenv calls below may invalidate getenv's pointer, so its text is copied
    // here to restore HOME at the end.
    const std::string before = saved ? saved : "";
    unsetenv("HOME");
    // With HOME unset, home_directory still gives an absolute path, and the cases below use it as
    // the expected fallback.
    const auto account = p.home_directory();
    ASSERT_TRUE(account);
    ASSERT_TRUE(account->starts_with('/')) << *account;
    // Only an absolute HOME is taken as given; empty, relative and "." values all fall back to the
    // account's folder.
    struct Case {
        const char* home;
        std::string expected;
    } cases[] = {{"/somewhere/else", "/somewhere/else"}, {"", *account}, {"relative/home", *account}, {".", *account}};
    for (const auto& c : cases) {
        setenv("HOME", c.home, 1);
        EXPECT_EQ(p.home_directory(), c.expected) << c.home;
    }
    setenv("HOME", "/h", 1);
    unsetenv("APPDATA");
    setenv("XDG_CONFIG_HOME", "relative/config", 1);
    // A relative XDG_CONFIG_HOME is skipped and APPDATA is derived from HOME instead, so /h gives
    // /h/.config.
    EXPECT_EQ(p.env("APPDATA").value, "/h/.config");
    unsetenv("XDG_CONFIG_HOME");
    if (saved)
        setenv("HOME", before.c_str(), 1);
    else
        unsetenv("HOME");
}

TEST(PosixPlatform, WriteReplacesAtomicallyAndKeepsModeAndLinks) {
    TempDir t;
    auto& p = system_platform();
    auto target = t.write("real/config.json", "old");
    chmod(target.c_str(), 0640);
    auto link = t / "link.json";
    std::filesystem::create_symlink(target, link);

    // Writing through the link must update the file it points to while the link stays a link.
    ASSERT_TRUE(p.write_file(link, "new").ok());
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(TempDir::read(target), "new");
    struct stat st;
    stat(target.c_str(), &st);
    // The replacement keeps the target's permission bits instead of taking the default mode of a
    // new file.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // No temporary file is left beside the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t / "real"), {}), 1);
}

TEST(PosixPlatform, FailedWriteLeavesOldFileWholeAndNoTemporary) {
    // Root bypasses folder permission bits, so the write would succeed and the test would prove
    // nothing.
    if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    TempDir t;
    auto& p = system_platform();
    auto target = t.write("ro/config.json", "old");
    // A read-only folder blocks creating the temporary file beside the target, so the write fails
    // before the old file is touched.
    chmod((t / "ro").c_str(), 0555);
    auto r = p.write_file(target, "new");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("(os error 13)"), std::string::npos) << r.error();
    EXPECT_EQ(TempDir::read(target), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t / "ro"), {}), 1);
}

TEST(PosixPlatform, WriteThatFailsMidwayLeavesOldFileWhole) {
    // A file-size limit makes write() itself fail, for root too.
    TempDir t;
    auto target = t.write("c/config.json", "old");
    struct rlimit old_limit;
    getrlimit(RLIMIT_FSIZE, &old_limit);
    // Ignoring SIGXFSZ makes a write past the limit return an error instead of ending the test
    // process.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // Four bytes is less than the 25-byte new content, so the write fails partway.
    small.rlim_cur = 4;
    setrlimit(RLIMIT_FSIZE, &small);
    auto r = system_platform().write_file(target, "a much longer new content");
    // The limit and the handler are restored before any assertion, because a failing ASSERT
    // returns early and would leave them in force for later tests.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("(os error 27)"), std::string::npos) << r.error();
    EXPECT_EQ(TempDir::read(target), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t / "c"), {}), 1);
}

TEST(PosixPlatform, OnlyRegularFilesAreReadOrReplaced) {
    TempDir t;
    auto& p = system_platform();
    const std::string fifo = t / "fifo";
    // The FIFO, links to it and to /dev/null, and /dev/zero itself cover special files reached
    // both directly and through links.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string to_fifo = t / "to-fifo";
    std::filesystem::create_symlink(fifo, to_fifo);
    const std::string to_null = t / "to-null";
    std::filesystem::create_symlink("/dev/null", to_null);
    for (const std::string& path : {fifo, to_fifo, to_null, std::string("/dev/zero")}) {
        // Neither hangs on the pipe nor reads the device until memory runs out.
        auto r = p.read_file(path);
        ASSERT_FALSE(r.ok()) << path;
        EXPECT_EQ(r.error(), "not a regular file") << path;
        // metadata still succeeds on these paths but reports them as neither file nor folder.
        auto meta = p.metadata(path);
        ASSERT_TRUE(meta.ok()) << path;
        EXPECT_FALSE(meta->is_file || meta->is_dir) << path;
    }
    // /dev/zero is left out of the writes; the others must be refused without the link being
    // replaced by a regular file.
    for (const std::string& path : {fifo, to_fifo, to_null}) {
        auto w = p.write_file(path, "x");
        ASSERT_FALSE(w.ok()) << path;
        EXPECT_EQ(w.error(), "not a regular file") << path;
    }
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // Only fifo, to-fifo and to-null remain in the folder, so the refused writes replaced nothing
    // and left no temporary.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.path()), {}), 3);
}

TEST(PosixPlatform, ReadStopsAtTheCap) {
    TempDir t;
    const std::string big = t / "big.json";
    // Sparse: costs no disk.
    std::filesystem::resize_file(t.write("big.json", ""), kMaxReadBytes + 1);
    auto r = system_platform().read_file(big);
    ASSERT_FALSE(r.ok());
    // One byte over kMaxReadBytes is refused with the text of EFBIG, while a file of exactly
    // kMaxReadBytes reads in full, so the cap is inclusive.
    EXPECT_EQ(r.error(), os_error_text(EFBIG));
    std::filesystem::resize_file(big, kMaxReadBytes);
    EXPECT_EQ(system_platform().read_file(big)->size(), kMaxReadBytes);
}

TEST(PosixPlatform, ReadOnlyFileIsNotReplaced) {
    TempDir t;
    auto& p = system_platform();
    const std::string path = t.write("ro.json", "old");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    // Mode 0444 counts as read_only, and write_file refuses such a file with EACCES instead of
    // replacing it through a temporary.
    EXPECT_TRUE(p.metadata(path)->read_only);
    auto r = p.write_file(path, "new");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), os_error_text(EACCES));
    EXPECT_EQ(TempDir::read(path), "old");
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    EXPECT_FALSE(p.metadata(path)->read_only);
    EXPECT_TRUE(p.write_file(path, "new").ok());
}

TEST(PosixPlatform, StaleTemporaryFilesOfAKilledWriteAreRemoved) {
    TempDir t;
    auto& p = system_platform();
    const std::string target = t.write("c/config.json", "old");
    // Files given this time, five minutes back, are the cases marked stale.
    const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5);
    // A writer that has ended: its temporary files go whatever their age.
    const pid_t dead = fork();
    // The child exits at once and waitpid reaps it, so its pid names a writer that has ended.
    if (dead == 0) _exit(0);
    ASSERT_GT(dead, 0);
    waitpid(dead, nullptr, 0);
    // Names without a pid are removed only when stale; names with a pid go when that process has
    // ended, or when stale even though it still runs; names outside the target's pattern stay
    // whatever their age.
    struct Case {
        std::string name;
        bool stale;
        bool removed;
    } cases[] = {
        {".config.json.a1B2c3", true, true},
        {".config.json.Zz9yX8", false, false},  // a write that may still be running
        {".config.json.a1B2c3d", true, false},  // not our pattern
        {".other.json.a1B2c3", true, false},    // another target's
        {"config.json.a1B2c3", true, false},
        {".config.json." + std::to_string(dead) + ".q1W2e3", false, true},
        {".config.json." + std::to_string(getpid()) + ".q1W2e3", false, false},  // its writer runs
        {".config.json." + std::to_string(getpid()) + ".r1T2y3", true, true},
        {".config.json.12x4.q1W2e3", true, false},
    };
    for (const auto& c : cases) {
        const std::string path = t.write("c/" + c.name, "{\"secret\": 1}");
        if (c.stale) std::filesystem::last_write_time(path, old_time);
    }
    // The cleanup is done as part of an ordinary write of the target.
    ASSERT_TRUE(p.write_file(target, "new").ok());
    for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(t / ("c/" + c.name)), !c.removed) << c.name;
    EXPECT_EQ(TempDir::read(target), "new");
}

TEST(PosixPlatform, ExecutableIsReplacedWholeOrNotAtAll) {
    TempDir t;
    auto& p = system_platform();
    const std::string exe = t.write("Orvyne/orvyne-mcp-service", "old working copy");
    ASSERT_EQ(chmod(exe.c_str(), 0755), 0);
    struct rlimit old_limit;
    getrlimit(RLIMIT_FSIZE, &old_limit);
    // The same four-byte file-size limit as above makes write_executable fail partway through the
    // new image.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    small.rlim_cur = 4;  // a full disk
    setrlimit(RLIMIT_FSIZE, &small);
    auto r = p.write_executable(exe, "a much larger new image");
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), os_error_text(EFBIG));
    EXPECT_EQ(TempDir::read(exe), "old working copy");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t / "Orvyne"), {}), 1);

    // Dropping the execute bits first shows that write_executable sets S_IXUSR itself instead of
    // keeping the old mode.
    ASSERT_EQ(chmod(exe.c_str(), 0644), 0);
    ASSERT_TRUE(p.write_executable(exe, "new image").ok());
    EXPECT_EQ(TempDir::read(exe), "new image");
    struct stat st;
    ASSERT_EQ(stat(exe.c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IXUSR, 0u);
}

// Root installing into a user's home (sudo with HOME kept): what it writes
// there stays the user's.
TEST(PosixPlatform, RootKeepsTheHomeOwnersFiles) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    TempDir t;
    auto& p = system_platform();
    // The folder and the existing file are given to these non-root ids, so that files root writes
    // can be checked for keeping that owner.
    const uid_t user = 54321;
    const gid_t group = 54322;
    ASSERT_EQ(chown(t.str().c_str(), user, group), 0);
    const std::string existing = t.write("existing.json", "{}");
    ASSERT_EQ(chown(existing.c_str(), user, group), 0);
    ASSERT_EQ(chmod(existing.c_str(), 0600), 0);

    ASSERT_TRUE(p.write_file(existing, "{\"a\":1}").ok());
    ASSERT_TRUE(p.create_dirs(t / "roaming/Orvyne").ok());
    ASSERT_TRUE(p.write_file(t / "roaming/Orvyne/new.json", "{}").ok());
    ASSERT_TRUE(p.write_executable(t / "roaming/Orvyne/orvyne-mcp-service", "image").ok());
    // The replaced file, the new folders and the new files must all carry the owner and group of
    // the home folder.
    for (const std::string& path : {existing, t / "roaming", t / "roaming/Orvyne", t / "roaming/Orvyne/new.json",
                                    t / "roaming/Orvyne/orvyne-mcp-service"}) {
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_uid, user) << path;
        EXPECT_EQ(st.st_gid, group) << path;
    }
    struct stat st;
    ASSERT_EQ(stat(existing.c_str(), &st), 0);
    // Replacing the existing file also keeps its 0600 mode.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(PosixPlatform, NativeHostRegistrationIsTheHostFile) {
    TempDir t;
    auto& p = system_platform();
    // The registration is a file named after the host inside this folder.
    const NativeHostLocation where{t / "chrome/NativeMessagingHosts", ""};
    // Before registration the lookup succeeds and yields no path instead of failing.
    auto none = p.native_host_registration(where, "com.orvyne.mcp");
    ASSERT_TRUE(p.register_native_host(where, "com.orvyne.mcp", "/x/m.json", "{}\n").ok());
    auto some = p.native_host_registration(where, "com.orvyne.mcp");
    // A link whose target is gone is still a registration (the browser finds a broken one).
    ASSERT_EQ(
        symlink((t / "missing.json").c_str(), (t / "chrome/NativeMessagingHosts/com.orvyne.dangling.json").c_str()), 0);
    auto dangling = p.native_host_registration(where, "com.orvyne.dangling");
    ASSERT_TRUE(none.ok() && some.ok() && dangling.ok());
    EXPECT_EQ(*none, std::nullopt);
    // The lookup yields the path of the host name plus ".json" in the folder given.
    EXPECT_EQ(*some, std::optional<std::string>(t / "chrome/NativeMessagingHosts/com.orvyne.mcp.json"));
    EXPECT_EQ(*dangling, std::optional<std::string>(t / "chrome/NativeMessagingHosts/com.orvyne.dangling.json"));
}

}  // namespace
}  // namespace orvyne
