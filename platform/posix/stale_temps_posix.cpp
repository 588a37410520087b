#include "platform/posix/stale_temps_posix.h"

#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/unique_fd.h"

namespace orvyne::posix {

namespace {

// Old enough that no running write can still own it.
constexpr time_t kStaleTempSeconds = 60;

// Whether process `pid` has ended (no such process any more).
bool process_gone(const std::string& digits) {
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

// Temporary files are ".<name>.<writer's pid>.XXXXXX" beside the target
// (".<name>.XXXXXX" from older versions). One whose writer has ended, or that
// is a minute old (the pid may have been reused), belongs to a write that was
// killed before its rename; it may hold a copy of the user's settings, so it
// goes.
void remove_stale_temps(const std::string& folder, const std::string& name) {
    UniqueDir d = open_dir(folder.c_str());
    if (!d) return;
    const std::string prefix = "." + name + ".";
    const time_t now = time(nullptr);
    while (struct dirent* e = readdir(d.get())) {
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
}

}  // namespace orvyne::posix
