// Other processes and the shell: stopping the service, opening a URL, and
// the end of this process.
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "platform/posix/posix_platform.h"
#include "platform/posix/support_posix.h"
#include "platform/posix/unique_fd.h"

extern char** environ;

namespace orvyne::posix {

void PosixPlatform::stop_service(const std::string& exe_path) {
    // Matching on the executable's own path, not its name, leaves every
    // unrelated process alone, also one running a copy from elsewhere.
    std::vector<std::string> wanted{exe_path};
    if (char* real = realpath(exe_path.c_str(), nullptr)) {
        if (exe_path != real) wanted.emplace_back(real);
        free(real);
    }
    for (size_t i = 0, n = wanted.size(); i < n; ++i) wanted.push_back(wanted[i] + " (deleted)");

    UniqueDir d = open_dir("/proc");
    if (!d) return;
    const uid_t me = getuid();
    const pid_t self = getpid();
    while (struct dirent* e = readdir(d.get())) {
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
}

void PosixPlatform::sleep_ms(int milliseconds) {
    struct timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

Result<void> PosixPlatform::open_url(const std::string& url) {
    // Everything the child needs is prepared before fork: between fork and
    // exec only the spawn call and _exit run. The middle process ends at
    // once and is reaped here; the handler it started is adopted by init,
    // so no zombie stays behind and nothing waits for the browser.
    std::string program = "xdg-open";
    std::vector<char*> argv{program.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t middle = fork();
    if (middle < 0) return errno_failure();
    if (middle == 0) {
        pid_t handler;
        int rc = posix_spawnp(&handler, argv[0], nullptr, nullptr, argv.data(), environ);
        _exit(rc > 0 && rc < 256 ? rc : (rc == 0 ? 0 : EIO));
    }
    int status = 0;
    while (waitpid(middle, &status, 0) < 0) {
        if (errno != EINTR) return errno_failure();
    }
    if (!WIFEXITED(status)) return errno_failure(ECHILD);
    if (int code = WEXITSTATUS(status); code != 0) return errno_failure(code);
    return success();
}

void PosixPlatform::exit_process(int code) {
    std::cout.flush();
    std::fflush(stdout);
    std::_Exit(code);
}

}  // namespace orvyne::posix
