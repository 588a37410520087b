// The seam between the product's logic and the operating system.
//
// Core code receives a Platform& and never calls the OS itself, so tests can
// run it against a temporary folder and a fake environment. Exactly one
// implementation per OS is compiled (platform/posix, platform/windows).
//
// Paths are UTF-8 strings throughout; an implementation converts at its edge
// (UTF-16 on Windows). Failure texts that come from the OS are written as the
// system's message followed by " (os error N)" (see os_error_text).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace orvyne {

enum class EnvState { set, unset, not_unicode };

struct EnvValue {
    EnvState state = EnvState::unset;
    std::string value;  // only meaningful when state == set
};

// Which system's conventions apply: folder layout, executable names.
enum class OsKind { windows, linux, macos, other };

struct PathInfo {
    bool is_dir = false;
    bool is_file = false;  // a regular file; devices, pipes and sockets are neither
    // The user (or the OS) has marked the file as not to be written: POSIX,
    // no owner write bit or no write access; Windows, the read-only
    // attribute. Replacing it through a rename would defeat that.
    bool read_only = false;
};

// The most read_file returns: far more than any configuration file.
inline constexpr std::size_t kMaxReadBytes = 64u * 1024 * 1024;

// Where one browser reads per-user native-messaging hosts (one row of the
// installer's browser table, both columns filled in; each OS uses its own).
struct NativeHostLocation {
    std::string folder;        // POSIX: absolute path of its NativeMessagingHosts folder
    std::string registry_key;  // Windows: key below HKEY_CURRENT_USER, e.g.
                               // "Software\\Google\\Chrome\\NativeMessagingHosts"
};

// A process of this machine as the system lists it.
struct ProcessInfo {
    // nullopt: the process exists (it holds the port) but cannot be seen,
    // such as another user's process on POSIX.
    std::optional<unsigned long> pid;
    std::string name;  // its executable's file name ("node.exe"); empty when unknown
};

class Platform {
public:
    virtual ~Platform() = default;

    // The signed-in user's profile folder; nullopt when it cannot be found.
    virtual std::optional<std::string> home_directory() = 0;

    // An environment variable as Unicode. Unset and not-valid-Unicode are told
    // apart. On POSIX, APPDATA and LOCALAPPDATA are supplied from the XDG
    // folders when unset, so callers see them as set.
    virtual EnvValue env(std::string_view name) = 0;

    // Metadata of a path, following symbolic links. Fails when the path does
    // not exist or cannot be inspected (the text carries the OS error).
    // Devices and pipes are neither file nor folder; on Windows a path that
    // the system maps to a device ("\\.\pipe\...", NUL or CON in any
    // folder) is reported so without being opened.
    virtual Result<PathInfo> metadata(const std::string& path) = 0;

    // Entry names of a folder in the order the OS yields them ("." and ".."
    // left out).
    virtual Result<std::vector<std::string>> list_dir(const std::string& path) = 0;

    // Creates a folder with any missing parents; an existing folder is success.
    // When the process runs with full rights (root) for another user's home,
    // each new folder gets the owner of the folder it is made in, so the
    // user can still change it later.
    virtual Result<void> create_dirs(const std::string& path) = 0;

    // The whole file as bytes. Opening never waits (a pipe in the file's place
    // does not hang the caller) and only a regular file is read: anything else
    // fails with "not a regular file". A file over `max_bytes` fails with the
    // system's "file too large" text.
    virtual Result<std::string> read_file(const std::string& path, std::size_t max_bytes) = 0;
    // The same for what is not a program (configuration, manifests): at most
    // kMaxReadBytes.
    Result<std::string> read_file(const std::string& path) { return read_file(path, kMaxReadBytes); }

    // Replaces the file's content atomically: the bytes go to a temporary file
    // in the target's folder, are flushed and renamed over the target. A
    // symbolic link is written through to its target and stays a link; an
    // existing file keeps its permission bits and its owner (new files get
    // the owner of their folder, as with create_dirs). Refused, leaving the
    // target untouched: a target that is not a regular file ("not a regular
    // file", or the system's "is a directory" text for a folder) and a
    // read-only one (the system's "access denied" text). A failure leaves the
    // old file whole and no temporary file behind. Temporary files of earlier
    // writes to the same target that were never finished (the process was
    // killed) are removed once they are a minute old.
    virtual Result<void> write_file(const std::string& path, std::string_view bytes) = 0;

    // Separator used by join_path: '\\' on Windows, '/' elsewhere.
    virtual char separator() const = 0;

    // The system whose conventions paths and file names follow.
    virtual OsKind os_kind() const = 0;

    // Replaces the file as write_file does (temporary file in the same folder,
    // renamed over the path; a failure leaves the old file working and no
    // temporary file behind), without following a link at the path. Used for
    // the service executable, so on POSIX the new file is made executable.
    // Callers stop running copies first: Windows does not rename over an
    // executable that is running.
    virtual Result<void> write_executable(const std::string& path, std::string_view bytes) = 0;

    // Force-ends every running copy of the deployed service. On POSIX: every
    // process of the current user whose executable is exactly exe_path (never
    // matched by name). On Windows: taskkill /IM <image name> /F, waited for.
    // The outcome is deliberately not reported.
    virtual void stop_service(const std::string& exe_path) = 0;

    virtual void sleep_ms(int milliseconds) = 0;

    // Makes the native-messaging host known to one browser for this user, at
    // the place the installer's browser table names for it. Windows: the key
    // <where.registry_key>\<host_name> below HKEY_CURRENT_USER, created when
    // missing, default value = manifest_path (REG_SZ). POSIX: the manifest
    // bytes as <where.folder>/<host_name>.json, the folder created when
    // missing. The failure text is the whole outcome:
    // "Registry create_subkey failed: {}" (key or folder) or
    // "Registry set_value failed: {}" (value or file).
    virtual Result<void> register_native_host(const NativeHostLocation& where, const std::string& host_name,
                                              const std::string& manifest_path,
                                              std::string_view manifest_bytes) = 0;

    // Undoes register_native_host at the same place: Windows deletes the key
    // <where.registry_key>\<host_name> (RegDeleteKeyW; it has no subkeys);
    // POSIX removes <where.folder>/<host_name>.json. True when a
    // registration was removed, false when there was none (not a failure, so
    // removing twice is harmless); the failure text carries the OS error.
    virtual Result<bool> unregister_native_host(const NativeHostLocation& where, const std::string& host_name) = 0;

    // Where one browser's registration of the host points, read without
    // changing anything: the manifest file that browser reads. Windows: the
    // default value of <where.registry_key>\<host_name> below
    // HKEY_CURRENT_USER (the key opened for reading only); POSIX:
    // <where.folder>/<host_name>.json when something is at that path. nullopt
    // when there is no registration; a failure text carries the OS error.
    virtual Result<std::optional<std::string>> native_host_registration(const NativeHostLocation& where,
                                                                        const std::string& host_name) = 0;

    // The process that listens on the TCP port of this machine, on any local
    // address (IPv4 or IPv6); nullopt when nothing listens there. The
    // system's socket table (tcp_table.h) names the socket; Windows names
    // its owner there, Linux its inode, looked up in the processes' open
    // descriptors.
    virtual Result<std::optional<ProcessInfo>> listening_process(unsigned short port) = 0;

    // Removes a file, or a folder that is empty (a link itself, never its
    // target). True when something was removed, false when nothing was
    // there; anything else (a folder that is not empty, access denied) fails
    // with the OS error.
    virtual Result<bool> remove_path(const std::string& path) = 0;

    // Hands the URL, as one argument and never through a shell, to the
    // system's URL handler; does not wait for it. Callers check the URL first.
    virtual Result<void> open_url(const std::string& url) = 0;

    // Ends the process at once with the code after flushing standard output.
    [[noreturn]] virtual void exit_process(int code) = 0;
};

// The real platform of the OS this binary was built for.
Platform& system_platform();

// The system's message for an OS error code followed by " (os error N)".
std::string os_error_text(int code);

// Appends one piece as a further path component, never doubling a separator
// that the base already ends with.
std::string join_path(std::string base, std::string_view piece, char sep);

}  // namespace orvyne
