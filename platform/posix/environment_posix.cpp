// The home folder and environment variables, with the XDG folders standing
// in for the Windows ones clients use.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "common/utf8.h"
#include "platform/posix/posix_platform.h"

namespace orvyne::posix {

namespace {

std::optional<std::string> raw_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

}  // namespace

std::optional<std::string> PosixPlatform::home_directory() {
    // A relative HOME would put the user's files under whatever folder
    // the program runs in: the account's own folder is asked instead.
    if (auto h = raw_env("HOME"); h && h->starts_with('/')) return h;
    struct passwd pw;
    struct passwd* out = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir && out->pw_dir[0] == '/')
        return std::string(out->pw_dir);
    return std::nullopt;
}

EnvValue PosixPlatform::env(std::string_view name) {
    std::string key(name);
    if (auto v = raw_env(key.c_str())) {
        if (!is_valid_utf8(*v)) return {EnvState::not_unicode, {}};
        return {EnvState::set, *v};
    }
    // The Windows folders clients use have XDG counterparts here.
    const char* xdg = nullptr;
    const char* fallback = nullptr;
    if (key == "APPDATA") {
        xdg = "XDG_CONFIG_HOME";
        fallback = ".config";
    } else if (key == "LOCALAPPDATA") {
        xdg = "XDG_DATA_HOME";
        fallback = ".local/share";
    }
    if (!xdg) return {EnvState::unset, {}};
    // Relative XDG folders are to be ignored, as the XDG rules say.
    if (auto v = raw_env(xdg); v && v->starts_with('/')) {
        if (!is_valid_utf8(*v)) return {EnvState::not_unicode, {}};
        return {EnvState::set, *v};
    }
    auto home = home_directory();
    if (!home) return {EnvState::unset, {}};
    return {EnvState::set, join_path(*home, fallback, '/')};
}

}  // namespace orvyne::posix
