/*
 * Serves the embedded page table. It finds a file by its exact path, turns a request URI under an
 * origin into such a path, and picks a media type from a path's extension, defaulting to
 * application/octet-stream.
 */
#include "installer/shell/page_files.h"

#include <array>
#include <string>
#include <utility>

#include "common/ascii.h"

namespace orvyne::installer {

const PageFile* find_page_file(std::string_view path) {
    for (const PageFile& f : page_files()) {
        if (f.path == path) return &f;
    }
    return nullptr;
}

std::optional<std::string_view> page_path_of(std::string_view uri, std::string_view origin) {
    if (uri.substr(0, origin.size()) != origin) return std::nullopt;
    std::string_view rest = uri.substr(origin.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.empty()) return "/";
    if (rest.front() != '/') return std::nullopt;
    return rest;
}

std::string_view media_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> types{{
        {"html", "text/html"},
        {"htm", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"json", "application/json"},
        {"png", "image/png"},
        {"svg", "image/svg+xml"},
        {"ico", "image/x-icon"},
        {"woff2", "font/woff2"},
        {"txt", "text/plain"},
    }};
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        const std::string ext = ascii_lower(path.substr(dot + 1));
        for (const auto& [e, type] : types) {
            if (e == ext) return type;
        }
    }
    return "application/octet-stream";
}

}  // namespace orvyne::installer
