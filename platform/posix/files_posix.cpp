// Files and folders: reads that never wait on a pipe, with a size limit, and
// atomic replaces through a temporary file.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "platform/posix/stale_temps_posix.h"
#include "platform/posix/support_posix.h"
#include "platform/posix/unique_fd.h"

namespace orvyne::posix {

namespace {

// Follows a chain of symbolic links to the path that finally holds the bytes,
// so an atomic replace writes the link's target and leaves the link in place.
Result<std::string> resolve_links(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) return errno_failure();
        std::string target(buf.data(), static_cast<size_t>(n));
        path = (!target.empty() && target[0] == '/') ? target : dir_of(path) + "/" + target;
    }
    return errno_failure(ELOOP);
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

// The temporary file of a replace, open for writing: removed again on every
// way out unless it was renamed into place.
class TempFile {
public:
    explicit TempFile(const std::string& pattern) : name_(pattern.begin(), pattern.end()) {
        name_.push_back('\0');
        fd_.reset(mkstemp(name_.data()));
        created_ = fd_.ok();
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        fd_.reset();
        if (created_ && !renamed_) unlink(name_.data());
    }

    bool created() const { return created_; }
    int fd() const { return fd_.get(); }
    const char* name() const { return name_.data(); }

    // Closes the file, reporting a failure (the bytes may not all be written).
    bool close() { return fd_.close(); }

    bool rename_to(const std::string& target) {
        renamed_ = rename(name_.data(), target.c_str()) == 0;
        return renamed_;
    }

private:
    std::vector<char> name_;
    UniqueFd fd_;
    bool created_ = false;
    bool renamed_ = false;
};

// The new content goes to a temporary file that is flushed and renamed over
// the target, so the target is always either the old or the new file whole.
Result<void> replace_file(const std::string& target, std::string_view bytes, mode_t new_mode, bool keep_mode) {
    struct stat old {};
    bool exists = false;
    if (stat(target.c_str(), &old) == 0) {
        exists = true;
        if (S_ISDIR(old.st_mode)) return errno_failure(EISDIR);
        if (!S_ISREG(old.st_mode)) return fail(kNotRegular);
        if (!writable_by_owner(old, target)) return errno_failure(EACCES);
    } else if (errno != ENOENT) {
        return errno_failure();
    }
    const mode_t mode = exists && keep_mode ? (old.st_mode & 07777) : new_mode;

    const std::string folder = dir_of(target);
    remove_stale_temps(folder, base_of(target));
    TempFile temp(folder + "/." + base_of(target) + "." + std::to_string(getpid()) + ".XXXXXX");
    if (!temp.created()) return errno_failure();
    if (!write_all(temp.fd(), bytes)) return errno_failure();
    if (exists) {
        // Root writing a user's file keeps the user as its owner. Anyone else
        // can only be the owner already, or change the group to one of theirs.
        if ((old.st_uid != geteuid() || old.st_gid != getegid()) && fchown(temp.fd(), old.st_uid, old.st_gid) != 0 &&
            old.st_uid != geteuid())
            return errno_failure();
    } else {
        give_to_folder_owner(temp.fd(), temp.name(), folder);
    }
    if (fchmod(temp.fd(), mode) != 0) return errno_failure();
    if (fsync(temp.fd()) != 0) return errno_failure();
    if (!temp.close()) return errno_failure();
    if (!temp.rename_to(target)) return errno_failure();
    return success();
}

mode_t default_mode(mode_t bits) {
    mode_t mask = umask(0);
    umask(mask);
    return bits & ~mask;
}

}  // namespace

Result<PathInfo> PosixPlatform::metadata(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return errno_failure();
    const bool file = S_ISREG(st.st_mode);
    return PathInfo{S_ISDIR(st.st_mode), file, file && !writable_by_owner(st, path)};
}

Result<std::vector<std::string>> PosixPlatform::list_dir(const std::string& path) {
    UniqueDir d = open_dir(path.c_str());
    if (!d) return errno_failure();
    std::vector<std::string> names;
    errno = 0;
    while (struct dirent* e = readdir(d.get())) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(std::move(n));
    }
    if (errno != 0) return errno_failure();
    return names;
}

Result<void> PosixPlatform::create_dirs(const std::string& path) {
    if (path.empty()) return errno_failure(ENOENT);
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return success();
        return errno_failure(EEXIST);
    }
    std::string parent = dir_of(path);
    if (parent != path && parent != "." && parent != "/") {
        if (auto r = create_dirs(parent); !r) return r;
    }
    if (mkdir(path.c_str(), 0777) != 0) {
        if (errno == EEXIST) return success();
        return errno_failure();
    }
    give_to_folder_owner(-1, path, dir_of(path));
    return success();
}

Result<std::string> PosixPlatform::read_file(const std::string& path, std::size_t max_bytes) {
    // Non-blocking, so a FIFO in the file's place cannot hang the open.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.ok()) return errno_failure();
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return errno_failure();
    if (!S_ISREG(st.st_mode)) return fail(kNotRegular);
    std::string out;
    if (st.st_size > 0 && static_cast<std::size_t>(st.st_size) <= max_bytes)
        out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_failure();
        }
        if (n == 0) break;
        if (out.size() + static_cast<size_t>(n) > max_bytes) return errno_failure(EFBIG);
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

Result<void> PosixPlatform::write_file(const std::string& path, std::string_view bytes) {
    auto resolved = resolve_links(path);
    if (!resolved) return fail(resolved.error());
    return replace_file(*resolved, bytes, default_mode(0666), true);
}

Result<void> PosixPlatform::write_executable(const std::string& path, std::string_view bytes) {
    // An older file may have lost its execute bits; the service must run.
    return replace_file(path, bytes, default_mode(0777), false);
}

Result<bool> PosixPlatform::remove_path(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return false;
        return errno_failure();
    }
    if (S_ISDIR(st.st_mode) ? rmdir(path.c_str()) != 0 : unlink(path.c_str()) != 0) {
        if (errno == ENOENT) return false;
        return errno_failure();
    }
    return true;
}

}  // namespace orvyne::posix
