// A platform that keeps everything in memory, for running the wizard's
// commands for real without touching the machine: a fixed user, nothing on
// disk, every write and step recorded.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace orvyne::test {

// Platform whose answers are fixed values: one user profile under C:\Users\tester, reads that fail
// as not found, and write-like calls that succeed after appending one "verb argument" entry to
// calls. Two runs can then be compared by their calls alone.
class MemoryPlatform final : public Platform {
public:
    // Entries such as "create_dirs <path>" or "open_url <url>", in the order the calls came.
    // Reads, lookups, separator, os_kind and sleep_ms add nothing.
    std::vector<std::string> calls;
    std::optional<std::string> home_directory() override { return "C:\\Users\\tester"; }
    EnvValue env(std::string_view name) override {
        if (name == "APPDATA") return {EnvState::set, "C:\\Users\\tester\\AppData\\Roaming"};
        if (name == "LOCALAPPDATA") return {EnvState::set, "C:\\Users\\tester\\AppData\\Local"};
        // Any other variable gets the default EnvValue.
        return {};
    }
    // Failing metadata and list_dir means every path looks absent, so nothing a command inspects
    // is ever found.
    Result<PathInfo> metadata(const std::string& path) override { return fail("not found: " + path); }
    Result<std::vector<std::string>> list_dir(const std::string& path) override { return fail("not found: " + path); }
    Result<void> create_dirs(const std::string& path) override {
        calls.push_back("create_dirs " + path);
        return success();
    }
    using Platform::read_file;
    Result<std::string> read_file(const std::string& path, std::size_t) override { return fail("not found: " + path); }
    Result<void> write_file(const std::string& path, std::string_view) override {
        calls.push_back("write_file " + path);
        return success();
    }
    char separator() const override { return '\\'; }
    OsKind os_kind() const override { return OsKind::windows; }
    Result<void> write_executable(const std::string& path, std::string_view) override {
        calls.push_back("write_executable " + path);
        return success();
    }
    void stop_service(const std::string& exe_path) override { calls.push_back("stop_service " + exe_path); }
    void sleep_ms(int) override {}
    Result<void> register_native_host(const NativeHostLocation&, const std::string& host_name, const std::string&,
                                      std::string_view) override {
        calls.push_back("register_native_host " + host_name);
        return success();
    }
    Result<bool> unregister_native_host(const NativeHostLocation&, const std::string& host_name) override {
        calls.push_back("unregister_native_host " + host_name);
        // Reports that nothing was removed, since nothing was ever registered here.
        return false;
    }
    Result<std::optional<std::string>> native_host_registration(const NativeHostLocation&,
                                                                const std::string&) override {
        // An empty optional: no host is registered under any name.
        return std::optional<std::string>();
    }
    Result<std::optional<ProcessInfo>> listening_process(unsigned short) override {
        // No process listens on any port.
        return std::optional<ProcessInfo>();
    }
    Result<bool> remove_path(const std::string& path) override {
        calls.push_back("remove_path " + path);
        // Reports false, as there is nothing on disk to remove.
        return false;
    }
    Result<void> open_url(const std::string& url) override {
        calls.push_back("open_url " + url);
        return success();
    }
    // Ends the process for real with the given code. stdout is flushed first, because ExitProcess
    // skips the C runtime's exit handling, so buffered output would otherwise be lost. The quit
    // death test checks the code that arrives here.
    [[noreturn]] void exit_process(int code) override {
        std::fflush(stdout);
        ExitProcess(static_cast<UINT>(code));
    }
};

}  // namespace orvyne::test
