// The POSIX implementation of the platform seam (Linux, and any Unix with the
// usual calls). Its members are defined by concept: files_posix.cpp,
// registry_posix.cpp (native-messaging hosts), shell_posix.cpp,
// environment_posix.cpp and port_owner_posix.cpp.
#pragma once

#include "platform/platform.h"

namespace orvyne::posix {

// Every override here is the POSIX body of a Platform call; separator() alone is defined inline,
// returning '/' for every POSIX system.
class PosixPlatform final : public Platform {
public:
    std::optional<std::string> home_directory() override;
    EnvValue env(std::string_view name) override;
    Result<PathInfo> metadata(const std::string& path) override;
    Result<std::vector<std::string>> list_dir(const std::string& path) override;
    Result<void> create_dirs(const std::string& path) override;
    using Platform::read_file;
    Result<std::string> read_file(const std::string& path, std::size_t max_bytes) override;
    Result<void> write_file(const std::string& path, std::string_view bytes) override;
    char separator() const override { return '/'; }
    OsKind os_kind() const override;
    Result<void> write_executable(const std::string& path, std::string_view bytes) override;
    void stop_service(const std::string& exe_path) override;
    void sleep_ms(int milliseconds) override;
    // The POSIX body in registry_posix.cpp ignores manifest_path and writes manifest_bytes itself
    // into a file in the location's folder.
    Result<void> register_native_host(const NativeHostLocation& where, const std::string& host_name,
                                      const std::string& manifest_path, std::string_view manifest_bytes) override;
    // The bool and any failure are remove_path's, since the POSIX body only forwards to that call.
    Result<bool> unregister_native_host(const NativeHostLocation& where, const std::string& host_name) override;
    // Yields the manifest file's path when an entry of that name exists there, and an empty
    // optional when it does not.
    Result<std::optional<std::string>> native_host_registration(const NativeHostLocation& where,
                                                                const std::string& host_name) override;
    Result<std::optional<ProcessInfo>> listening_process(unsigned short port) override;
    Result<bool> remove_path(const std::string& path) override;
    Result<void> open_url(const std::string& url) override;
    [[noreturn]] void exit_process(int code) override;
};

}  // namespace orvyne::posix
