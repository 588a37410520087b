// A platform with a scripted home folder and environment whose file
// operations go to the real file system (point them at a TempDir), and which
// can be told to fail chosen operations on chosen paths.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include "platform/platform.h"

namespace orvyne::test {

class FakePlatform : public Platform {
public:
    std::optional<std::string> home;              // nullopt: no home folder
    std::map<std::string, EnvValue> environment;  // missing key: unset
    char sep = '/';

    // Paths whose operation fails with the given OS error text.
    std::map<std::string, std::string> metadata_errors;
    std::map<std::string, std::string> write_errors;
    std::map<std::string, std::string> read_errors;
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
    Result<std::string> read_file(const std::string& path) override {
        if (auto it = read_errors.find(path); it != read_errors.end()) return fail(it->second);
        return system_platform().read_file(path);
    }
    Result<void> write_file(const std::string& path, std::string_view bytes) override {
        if (auto it = write_errors.find(path); it != write_errors.end()) return fail(it->second);
        return system_platform().write_file(path, bytes);
    }
    char separator() const override { return sep; }

    // When set, every folder listing yields these names in this order.
    std::optional<std::vector<std::string>> listing;
};

}  // namespace orvyne::test
