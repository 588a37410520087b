/*
 * Timestamps and routes log output. Standard-error lines are queued on the process stderr writer
 * instead of being written inline, and the log file path is derived per operating system. LogFile
 * stamps each line and passes it to its sink, then appends it to the file either directly or
 * through the background file writer. writeLog uses the log installed by set_process_log, else a
 * log with an empty path.
 */
#include "service/log/log.h"

#include <chrono>
#include <cstdio>

#include "service/log/background_writer.h"
#include "service/log/log_os.h"

namespace orvyne::service {

namespace chr = std::chrono;

std::int64_t system_now_ms() {
    return chr::duration_cast<chr::milliseconds>(chr::system_clock::now().time_since_epoch()).count();
}

std::string iso_timestamp(std::int64_t ms_since_epoch) {
    chr::sys_time<chr::milliseconds> t{chr::milliseconds{ms_since_epoch}};
    auto day = chr::floor<chr::days>(t);
    chr::year_month_day ymd{day};
    chr::hh_mm_ss hms{t - day};
    char buf[40];
    // hh_mm_ss over milliseconds gives subseconds in milliseconds, hence three digits: 1500 ms
    // since the epoch prints 1970-01-01T00:00:01.500Z.
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()), static_cast<int>(hms.subseconds().count()));
    return buf;
}

namespace {
void queue_for_stderr(std::string bytes) {
    // The size is taken before the move into the capture empties bytes.
    const std::size_t size = bytes.size();
    process_stderr_writer().post(size, [bytes = std::move(bytes)] { log_os::write_stderr(bytes); });
}
}  // namespace

void write_stderr(std::string_view bytes) {
    // Allocation or queueing failures are swallowed so the caller never sees an exception.
    try {
        queue_for_stderr(std::string(bytes));
    } catch (...) {
    }
}

void stderr_line(std::string_view line) {
    try {
        std::string out;
        out.reserve(line.size() + 1);
        out.append(line);
        out.push_back('\n');
        queue_for_stderr(std::move(out));
    } catch (...) {
    }
}

std::string host_line(std::string_view text) {
    std::string line(kHostPrefix);
    line.append(text);
    return line;
}

void host_diag(std::string_view text) { stderr_line(host_line(text)); }

void bridge_diag(std::string_view text) {
    std::string line(kBridgePrefix);
    line.append(text);
    stderr_line(line);
}

std::string log_file_path(OsKind os, const std::optional<std::string>& home, const EnvValue& appdata) {
    const char sep = os == OsKind::windows ? '\\' : '/';
    auto from = [&](std::string base, std::initializer_list<std::string_view> pieces) {
        for (auto piece : pieces) base = join_path(std::move(base), piece, sep);
        return base;
    };
    // A set, non-empty APPDATA wins on Windows; otherwise every system builds the path from home.
    if (os == OsKind::windows && appdata.state == EnvState::set && !appdata.value.empty())
        return from(appdata.value, {"Orvyne", "orvyne-mcp.log"});
    // No usable home gives an empty path, which LogFile::write takes as no file.
    if (!home || home->empty()) return {};
    switch (os) {
        case OsKind::windows: return from(*home, {"AppData", "Roaming", "Orvyne", "orvyne-mcp.log"});
        case OsKind::linux: return from(*home, {".local", "share", "orvyne", "orvyne-mcp.log"});
        case OsKind::macos: return from(*home, {"Library", "Application Support", "Orvyne", "orvyne-mcp.log"});
        case OsKind::other: break;
    }
    // OsKind::other, and any value outside the cases, uses a hidden folder in home.
    return from(*home, {".orvyne", "orvyne-mcp.log"});
}

std::string log_file_path(Platform& platform) {
    OsKind os = platform.os_kind();
    // APPDATA only matters on Windows; elsewhere the platform would make one up.
    EnvValue appdata = os == OsKind::windows ? platform.env("APPDATA") : EnvValue{};
    return log_file_path(os, platform.home_directory(), appdata);
}

LogFile::LogFile(std::string path, Clock clock, LineSink sink, bool in_background)
    : path_(std::move(path)),
      clock_(std::move(clock)),
      sink_(std::move(sink)),
      in_background_(in_background),
      target_(std::make_shared<Target>(Target{path_})) {}

void LogFile::Target::append(const std::string& line) {
    // folder_made stays false after a failed attempt, so each later line tries again and is
    // dropped until the folders exist.
    if (!folder_made) {
        folder_made = log_os::create_parent_folders(path);
        if (!folder_made) return;
    }
    log_os::append_to_file(path, line);
}

void LogFile::write(std::string_view text) {
    try {
        std::string line = "[" + iso_timestamp(clock_()) + "] ";
        line.append(text);
        sink_(line);
        if (path_.empty()) return;
        line.push_back('\n');
        // Without background mode the append happens on the caller's thread.
        if (!in_background_) return target_->append(line);
        const std::size_t size = line.size();
        // The task holds target_ through a shared pointer, so the Target outlives this LogFile
        // while the task waits in the queue.
        process_log_file_writer().post(size, [target = target_, line = std::move(line)] { target->append(line); });
    } catch (...) {
        // The log never fails its caller; the line has reached stderr if anything did.
    }
}

namespace {
std::shared_ptr<LogFile>& process_log() {
    static std::shared_ptr<LogFile> log;
    return log;
}
}  // namespace

void set_process_log(std::shared_ptr<LogFile> log) { process_log() = std::move(log); }

void writeLog(std::string_view text) {
    if (auto& log = process_log()) {
        log->write(text);
        return;
    }
    // Without an installed log, text goes to a LogFile made on first use with an empty path, so no
    // file is written.
    static LogFile stderr_only{std::string()};
    stderr_only.write(text);
}

}  // namespace orvyne::service
