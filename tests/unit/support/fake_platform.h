// A platform with a scripted home folder and environment whose file
// operations go to the real file system (point them at a TempDir), and which
// can be told to fail chosen operations on chosen paths.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace orvyne::test {

class FakePlatform : public Platform {
public:
    std::optional<std::string> home;              // nullopt: no home folder
    std::map<std::string, EnvValue> environment;  // missing key: unset
    // Paths and file names follow Linux conventions unless a test says
    // otherwise; the file operations are the real system's.
    char sep = '/';
    OsKind os = OsKind::linux;

    // Paths whose operation fails with the given OS error text.
    std::map<std::string, std::string> metadata_errors;
    std::map<std::string, std::string> write_errors;
    std::map<std::string, std::string> read_errors;
    // Paths whose next read fails with the given text; later reads succeed
    // (another program was writing the file at that moment).
    std::map<std::string, std::string> read_errors_once;
    // Number of calls, for tests that check nothing was cached or touched.
    int home_calls = 0;

    void set_env(const std::string& name, const std::string& value) {
        environment[name] = EnvValue{EnvState::set, value};
    }

    std::optional<std::string> home_directory() override {
        ++home_calls;
        return home;
    }
    EnvValue env(std::string_view name) override {
        auto it = environment.find(std::string(name));
        return it == environment.end() ? EnvValue{} : it->second;
    }
    Result<PathInfo> metadata(const std::string& path) override {
        if (auto it = metadata_errors.find(path); it != metadata_errors.end()) return fail(it->second);
        return system_platform().metadata(path);
    }
    Result<std::vector<std::string>> list_dir(const std::string& path) override {
        if (listing) return *listing;
        return system_platform().list_dir(path);
    }
    Result<void> create_dirs(const std::string& path) override { return system_platform().create_dirs(path); }
    using Platform::read_file;
    Result<std::string> read_file(const std::string& path, std::size_t max_bytes) override {
        if (auto it = read_errors.find(path); it != read_errors.end()) return fail(it->second);
        if (auto it = read_errors_once.find(path); it != read_errors_once.end()) {
            auto text = it->second;
            read_errors_once.erase(it);
            return fail(text);
        }
        return system_platform().read_file(path, max_bytes);
    }
    Result<void> write_file(const std::string& path, std::string_view bytes) override {
        if (auto it = write_errors.find(path); it != write_errors.end()) return fail(it->second);
        return system_platform().write_file(path, bytes);
    }
    char separator() const override { return sep; }
    OsKind os_kind() const override { return os; }

    // Installation steps: recorded in order in `calls`; nothing is stopped,
    // slept or registered for real. Writes of the executable go to disk.
    std::vector<std::string> calls;
    std::optional<std::string> native_host_error;  // whole failure text
    struct NativeHostRegistration {
        std::string folder, registry_key, host_name, manifest_path, manifest_bytes;
    };
    std::vector<NativeHostRegistration> native_hosts;
    // Registrations that fail, by the location's folder, with the whole text.
    std::map<std::string, std::string> native_host_errors;

    Result<void> write_executable(const std::string& path, std::string_view bytes) override {
        calls.push_back("write_executable " + path);
        if (auto it = write_errors.find(path); it != write_errors.end()) return fail(it->second);
        return system_platform().write_executable(path, bytes);
    }
    void stop_service(const std::string& exe_path) override { calls.push_back("stop_service " + exe_path); }
    void sleep_ms(int ms) override { calls.push_back("sleep_ms " + std::to_string(ms)); }
    // Registrations are kept in `native_hosts` (one per place: a second one
    // at the same place replaces the first), not written anywhere.
    Result<void> register_native_host(const NativeHostLocation& where, const std::string& host_name,
                                      const std::string& manifest_path, std::string_view manifest_bytes) override {
        calls.push_back("register_native_host " + manifest_path);
        if (native_host_error) return fail(*native_host_error);
        if (auto it = native_host_errors.find(where.folder); it != native_host_errors.end()) return fail(it->second);
        std::erase_if(native_hosts, [&](const auto& h) { return h.folder == where.folder && h.host_name == host_name; });
        native_hosts.push_back(
            {where.folder, where.registry_key, host_name, manifest_path, std::string(manifest_bytes)});
        return success();
    }
    Result<bool> unregister_native_host(const NativeHostLocation& where, const std::string& host_name) override {
        calls.push_back("unregister_native_host " + where.folder);
        if (auto it = native_host_errors.find(where.folder); it != native_host_errors.end()) return fail(it->second);
        return std::erase_if(native_hosts,
                             [&](const auto& h) { return h.folder == where.folder && h.host_name == host_name; }) > 0;
    }
    // What registrations point at: the manifest path each recorded one
    // named; a place in native_host_errors fails to be read too.
    Result<std::optional<std::string>> native_host_registration(const NativeHostLocation& where,
                                                                const std::string& host_name) override {
        if (auto it = native_host_errors.find(where.folder); it != native_host_errors.end()) return fail(it->second);
        for (const auto& h : native_hosts)
            if (h.folder == where.folder && h.host_name == host_name)
                return std::optional<std::string>(h.manifest_path);
        return std::optional<std::string>();
    }
    // The process holding each port; a port not in the map is free.
    std::map<unsigned short, ProcessInfo> listeners;
    std::optional<std::string> listener_error;
    Result<std::optional<ProcessInfo>> listening_process(unsigned short port) override {
        if (listener_error) return fail(*listener_error);
        auto it = listeners.find(port);
        if (it == listeners.end()) return std::optional<ProcessInfo>();
        return std::optional<ProcessInfo>(it->second);
    }

    Result<bool> remove_path(const std::string& path) override {
        calls.push_back("remove_path " + path);
        if (auto it = remove_errors.find(path); it != remove_errors.end()) return fail(it->second);
        return system_platform().remove_path(path);
    }
    std::map<std::string, std::string> remove_errors;

    // Real: tests point PATH at a stand-in handler.
    Result<void> open_url(const std::string& url) override {
        calls.push_back("open_url " + url);
        return system_platform().open_url(url);
    }
    [[noreturn]] void exit_process(int code) override {
        system_platform().exit_process(code);
        std::abort();  // not reached; the call above ends the process
    }

    // When set, every folder listing yields these names in this order.
    std::optional<std::vector<std::string>> listing;
};

}  // namespace orvyne::test
