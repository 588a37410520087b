// POSIX implementation of the platform seam (Linux, and any Unix with the
// usual calls).
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <iostream>
#include <vector>

#include "common/utf8.h"
#include "platform/platform.h"

extern char** environ;

namespace orvyne {

std::string os_error_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

namespace {

std::optional<std::string> raw_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

std::string dir_of(const std::string& path) {
    auto pos = path.find_last_of('/');
    if (pos == std::string::npos) return ".";
    if (pos == 0) return "/";
    return path.substr(0, pos);
}

std::string base_of(const std::string& path) {
    auto pos = path.find_last_of('/');
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

// Follows a chain of symbolic links to the path that finally holds the bytes,
// so an atomic replace writes the link's target and leaves the link in place.
Result<std::string> resolve_links(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) return fail(os_error_text(errno));
        std::string target(buf.data(), static_cast<size_t>(n));
        path = (!target.empty() && target[0] == '/') ? target : dir_of(path) + "/" + target;
    }
    return fail(os_error_text(ELOOP));
}

constexpr const char* kNotRegular = "not a regular file";
// Old enough that no running write can still own it.
constexpr time_t kStaleTempSeconds = 60;

bool writable_by_owner(const struct stat& st, const std::string& path) {
    return (st.st_mode & S_IWUSR) != 0 && access(path.c_str(), W_OK) == 0;
}

// Running with full rights for another user's home: what we create there
// goes to the owner of the folder it is created in.
void give_to_folder_owner(int fd, const std::string& path, const std::string& folder) {
    if (geteuid() != 0) return;
    struct stat dir;
    if (stat(folder.c_str(), &dir) != 0 || dir.st_uid == 0) return;
    // Best effort: the write itself has succeeded either way.
    const int failed = fd >= 0 ? fchown(fd, dir.st_uid, dir.st_gid) : lchown(path.c_str(), dir.st_uid, dir.st_gid);
    (void)failed;
}

// Whether process `pid` has ended (no such process any more).
bool process_gone(const std::string& digits) {
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
}

// Temporary files are ".<name>.<writer's pid>.XXXXXX" beside the target
// (".<name>.XXXXXX" from older versions). One whose writer has ended, or that
// is a minute old (the pid may have been reused), belongs to a write that was
// killed before its rename; it may hold a copy of the user's settings, so it
// goes.
void remove_stale_temps(const std::string& folder, const std::string& name) {
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    const std::string prefix = "." + name + ".";
    const time_t now = time(nullptr);
    while (struct dirent* e = readdir(d)) {
        std::string entry = e->d_name;
        if (entry.size() < prefix.size() + 6 || entry.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string rest = entry.substr(prefix.size());
        const auto dot = rest.find('.');
        const bool with_pid = dot != std::string::npos && rest.size() - dot - 1 == 6;
        if (!with_pid && rest.size() != 6) continue;
        if (with_pid && (dot == 0 || rest.find_first_not_of("0123456789") != dot)) continue;
        std::string full = folder + "/" + entry;
        struct stat st;
        if (lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
        const bool writer_gone = with_pid && process_gone(rest.substr(0, dot));
        if (!writer_gone && now - st.st_mtime < kStaleTempSeconds) continue;
        unlink(full.c_str());
    }
    closedir(d);
}

struct Existing {
    bool exists = false;
    struct stat st {};
};

// The new content goes to a temporary file that is flushed and renamed over
// the target, so the target is always either the old or the new file whole.
Result<void> replace_file(const std::string& target, std::string_view bytes, mode_t new_mode, bool keep_mode) {
    Existing old;
    if (stat(target.c_str(), &old.st) == 0) {
        old.exists = true;
        if (S_ISDIR(old.st.st_mode)) return fail(os_error_text(EISDIR));
        if (!S_ISREG(old.st.st_mode)) return fail(kNotRegular);
        if (!writable_by_owner(old.st, target)) return fail(os_error_text(EACCES));
    } else if (errno != ENOENT) {
        return fail(os_error_text(errno));
    }
    const mode_t mode = old.exists && keep_mode ? (old.st.st_mode & 07777) : new_mode;

    const std::string folder = dir_of(target);
    remove_stale_temps(folder, base_of(target));
    std::string tmpl = folder + "/." + base_of(target) + "." + std::to_string(getpid()) + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) return fail(os_error_text(errno));
    auto abandon = [&](int err) {
        close(fd);
        unlink(name.data());
        return fail(os_error_text(err));
    };
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(errno);
        }
        done += static_cast<size_t>(n);
    }
    if (old.exists) {
        // Root writing a user's file keeps the user as its owner. Anyone else
        // can only be the owner already, or change the group to one of theirs.
        if ((old.st.st_uid != geteuid() || old.st.st_gid != getegid()) &&
            fchown(fd, old.st.st_uid, old.st.st_gid) != 0 && old.st.st_uid != geteuid())
            return abandon(errno);
    } else {
        give_to_folder_owner(fd, name.data(), folder);
    }
    if (fchmod(fd, mode) != 0) return abandon(errno);
    if (fsync(fd) != 0) return abandon(errno);
    if (close(fd) != 0) {
        int err = errno;
        unlink(name.data());
        return fail(os_error_text(err));
    }
    if (rename(name.data(), target.c_str()) != 0) {
        int err = errno;
        unlink(name.data());
        return fail(os_error_text(err));
    }
    return success();
}

mode_t default_mode(mode_t bits) {
    mode_t mask = umask(0);
    umask(mask);
    return bits & ~mask;
}

class PosixPlatform final : public Platform {
public:
    std::optional<std::string> home_directory() override {
        // A relative HOME would put the user's files under whatever folder
        // the program runs in: the account's own folder is asked instead.
        if (auto h = raw_env("HOME"); h && h->starts_with('/')) return h;
        struct passwd pw;
        struct passwd* out = nullptr;
        std::vector<char> buf(16384);
        if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir &&
            out->pw_dir[0] == '/')
            return std::string(out->pw_dir);
        return std::nullopt;
    }

    EnvValue env(std::string_view name) override {
        std::string key(name);
        if (auto v = raw_env(key.c_str())) {
            if (!is_valid_utf8(*v)) return {EnvState::not_unicode, {}};
            return {EnvState::set, *v};
        }
        // The Windows folders clients use have XDG counterparts here.
        const char* xdg = nullptr;
        const char* fallback = nullptr;
        if (key == "APPDATA") { xdg = "XDG_CONFIG_HOME"; fallback = ".config"; }
        else if (key == "LOCALAPPDATA") { xdg = "XDG_DATA_HOME"; fallback = ".local/share"; }
        if (!xdg) return {EnvState::unset, {}};
        // Relative XDG folders are to be ignored, as the XDG rules say.
        if (auto v = raw_env(xdg); v && v->starts_with('/')) {
            if (!is_valid_utf8(*v)) return {EnvState::not_unicode, {}};
            return {EnvState::set, *v};
        }
        auto home = home_directory();
        if (!home) return {EnvState::unset, {}};
        return {EnvState::set, join_path(*home, fallback, '/')};
    }

    Result<PathInfo> metadata(const std::string& path) override {
        struct stat st;
        if (stat(path.c_str(), &st) != 0) return fail(os_error_text(errno));
        const bool file = S_ISREG(st.st_mode);
        return PathInfo{S_ISDIR(st.st_mode), file, file && !writable_by_owner(st, path)};
    }

    Result<std::vector<std::string>> list_dir(const std::string& path) override {
        DIR* d = opendir(path.c_str());
        if (!d) return fail(os_error_text(errno));
        std::vector<std::string> names;
        errno = 0;
        while (struct dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(std::move(n));
        }
        int err = errno;
        closedir(d);
        if (err != 0) return fail(os_error_text(err));
        return names;
    }

    Result<void> create_dirs(const std::string& path) override {
        if (path.empty()) return fail(os_error_text(ENOENT));
        struct stat st;
        if (stat(path.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) return success();
            return fail(os_error_text(EEXIST));
        }
        std::string parent = dir_of(path);
        if (parent != path && parent != "." && parent != "/") {
            if (auto r = create_dirs(parent); !r) return r;
        }
        if (mkdir(path.c_str(), 0777) != 0) {
            if (errno == EEXIST) return success();
            return fail(os_error_text(errno));
        }
        give_to_folder_owner(-1, path, dir_of(path));
        return success();
    }

    Result<std::string> read_file(const std::string& path) override {
        // Non-blocking, so a FIFO in the file's place cannot hang the open.
        int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return fail(os_error_text(errno));
        struct stat st;
        if (fstat(fd, &st) != 0) {
            int err = errno;
            close(fd);
            return fail(os_error_text(err));
        }
        if (!S_ISREG(st.st_mode)) {
            close(fd);
            return fail(kNotRegular);
        }
        std::string out;
        if (st.st_size > 0 && static_cast<std::size_t>(st.st_size) <= kMaxReadBytes)
            out.reserve(static_cast<size_t>(st.st_size));
        char buf[65536];
        for (;;) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                int err = errno;
                close(fd);
                return fail(os_error_text(err));
            }
            if (n == 0) break;
            if (out.size() + static_cast<size_t>(n) > kMaxReadBytes) {
                close(fd);
                return fail(os_error_text(EFBIG));
            }
            out.append(buf, static_cast<size_t>(n));
        }
        close(fd);
        return out;
    }

    Result<void> write_file(const std::string& path, std::string_view bytes) override {
        auto resolved = resolve_links(path);
        if (!resolved) return fail(resolved.error());
        return replace_file(*resolved, bytes, default_mode(0666), true);
    }

    Result<void> write_executable(const std::string& path, std::string_view bytes) override {
        // An older file may have lost its execute bits; the service must run.
        return replace_file(path, bytes, default_mode(0777), false);
    }

    void stop_service(const std::string& exe_path) override {
        // Matching on the executable's own path, not its name, leaves every
        // unrelated process alone, also one running a copy from elsewhere.
        std::vector<std::string> wanted{exe_path};
        if (char* real = realpath(exe_path.c_str(), nullptr)) {
            if (exe_path != real) wanted.emplace_back(real);
            free(real);
        }
        for (size_t i = 0, n = wanted.size(); i < n; ++i) wanted.push_back(wanted[i] + " (deleted)");

        DIR* d = opendir("/proc");
        if (!d) return;
        const uid_t me = getuid();
        const pid_t self = getpid();
        while (struct dirent* e = readdir(d)) {
            char* end = nullptr;
            long pid = std::strtol(e->d_name, &end, 10);
            if (pid <= 0 || *end != '\0' || pid == self) continue;
            std::string dir = std::string("/proc/") + e->d_name;
            struct stat st;
            if (stat(dir.c_str(), &st) != 0 || st.st_uid != me) continue;
            char buf[PATH_MAX + 16];
            ssize_t len = readlink((dir + "/exe").c_str(), buf, sizeof buf - 1);
            if (len <= 0) continue;
            std::string exe(buf, static_cast<size_t>(len));
            for (const auto& w : wanted) {
                if (exe == w) {
                    kill(static_cast<pid_t>(pid), SIGKILL);
                    break;
                }
            }
        }
        closedir(d);
    }

    void sleep_ms(int milliseconds) override {
        struct timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }

    Result<void> register_native_host(const NativeHostLocation& where, const std::string& host_name,
                                      const std::string&, std::string_view manifest_bytes) override {
        if (auto r = create_dirs(where.folder); !r) return fail("Registry create_subkey failed: " + r.error());
        if (auto r = write_file(join_path(where.folder, host_name + ".json", '/'), manifest_bytes); !r)
            return fail("Registry set_value failed: " + r.error());
        return success();
    }

    Result<bool> unregister_native_host(const NativeHostLocation& where, const std::string& host_name) override {
        return remove_path(join_path(where.folder, host_name + ".json", '/'));
    }

    Result<bool> remove_path(const std::string& path) override {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) return false;
            return fail(os_error_text(errno));
        }
        if (S_ISDIR(st.st_mode) ? rmdir(path.c_str()) != 0 : unlink(path.c_str()) != 0) {
            if (errno == ENOENT) return false;
            return fail(os_error_text(errno));
        }
        return true;
    }

    Result<void> open_url(const std::string& url) override {
        // Everything the child needs is prepared before fork: between fork and
        // exec only the spawn call and _exit run. The middle process ends at
        // once and is reaped here; the handler it started is adopted by init,
        // so no zombie stays behind and nothing waits for the browser.
        std::string program = "xdg-open";
        std::vector<char*> argv{program.data(), const_cast<char*>(url.c_str()), nullptr};
        pid_t middle = fork();
        if (middle < 0) return fail(os_error_text(errno));
        if (middle == 0) {
            pid_t handler;
            int rc = posix_spawnp(&handler, argv[0], nullptr, nullptr, argv.data(), environ);
            _exit(rc > 0 && rc < 256 ? rc : (rc == 0 ? 0 : EIO));
        }
        int status = 0;
        while (waitpid(middle, &status, 0) < 0) {
            if (errno != EINTR) return fail(os_error_text(errno));
        }
        if (!WIFEXITED(status)) return fail(os_error_text(ECHILD));
        if (int code = WEXITSTATUS(status); code != 0) return fail(os_error_text(code));
        return success();
    }

    [[noreturn]] void exit_process(int code) override {
        std::cout.flush();
        std::fflush(stdout);
        std::_Exit(code);
    }

    char separator() const override { return '/'; }

    OsKind os_kind() const override {
#if defined(__APPLE__)
        return OsKind::macos;
#elif defined(__linux__)
        return OsKind::linux;
#else
        return OsKind::other;
#endif
    }
};

}  // namespace

Platform& system_platform() {
    static PosixPlatform instance;
    return instance;
}

}  // namespace orvyne
