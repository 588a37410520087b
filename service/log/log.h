// The service's human-readable output.
//
// Two kinds of line, both on standard error (standard output carries protocol
// only, in both modes):
//   - log lines ("[2025-01-31T09:05:07.123Z] text"), written by writeLog, which
//     also appends them to the log file;
//   - diagnostic lines ("[orvyne-mcp] text" in host mode, "[stdio-mcp] text"
//     in bridge mode), standard error only, no timestamp.
// Every line goes out in one write, so lines never interleave. Standard error
// is written on a thread of its own (service/log/background_writer.h): a pipe
// that nobody drains loses lines, counted and reported, instead of stalling
// the caller. None of these functions throws or reports a failure to its
// caller.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace orvyne::service {

inline constexpr std::string_view kHostPrefix = "[orvyne-mcp] ";
inline constexpr std::string_view kBridgePrefix = "[stdio-mcp] ";

// Milliseconds since the Unix epoch.
using Clock = std::function<std::int64_t()>;
std::int64_t system_now_ms();

// "2025-01-31T09:05:07.123Z": UTC, milliseconds, always 24 characters.
std::string iso_timestamp(std::int64_t ms_since_epoch);

// Queues the bytes for standard error, written in one write; failures are
// ignored.
void write_stderr(std::string_view bytes);

// Receives one whole line without its line feed.
using LineSink = std::function<void(std::string_view line)>;

// The standard-error sink: writes the line and a line feed in one write.
void stderr_line(std::string_view line);

// "[orvyne-mcp] " + text: the one place a host-mode diagnostic line is made.
std::string host_line(std::string_view text);
// host_line(text), to standard error.
void host_diag(std::string_view text);
// "[stdio-mcp] " + text, to standard error.
void bridge_diag(std::string_view text);

// Where the log file lives, from the home folder and APPDATA (read on Windows
// only). Empty when there is no home folder to put it in. Pure: touches
// nothing on disk.
std::string log_file_path(OsKind os, const std::optional<std::string>& home, const EnvValue& appdata);
// The same for the platform's system, home folder and environment.
std::string log_file_path(Platform& platform);

// One log: each line to the sink (standard error by default) and appended to
// the file. The file is opened, appended to and closed for every line, so
// instances that share it each add whole lines. Its folder is created with
// the first line; a failed creation is tried again with the next line.
// With in_background the file work is done by process_log_file_writer(), so
// a slow disk loses lines rather than holding up the caller; without, write()
// returns once the line is in the file.
class LogFile {
public:
    // An empty path logs to the sink only.
    explicit LogFile(std::string path, Clock clock = system_now_ms, LineSink sink = stderr_line,
                     bool in_background = false);

    // Multi-line text is written as given: only its first line starts with
    // the timestamp.
    void write(std::string_view text);

    const std::string& path() const { return path_; }

private:
    struct Target {
        std::string path;
        bool folder_made = false;
        void append(const std::string& line);
    };

    std::string path_;
    Clock clock_;
    LineSink sink_;
    bool in_background_;
    std::shared_ptr<Target> target_;  // shared with queued appends
};

// Makes `log` the one that writeLog uses. Until a log is set, writeLog
// writes timestamped lines to standard error only (so code under test never
// touches a real log file by accident).
void set_process_log(std::shared_ptr<LogFile> log);

// A timestamped line to standard error and the process's log file.
void writeLog(std::string_view text);

}  // namespace orvyne::service
