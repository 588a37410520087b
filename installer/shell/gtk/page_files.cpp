/*
 * Finds an embedded page file by its exact request path, and names the media type to answer for a
 * path by its extension. When the extension is not in the table, the answer is
 * application/octet-stream.
 */
#include "installer/shell/gtk/page_files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace orvyne::installer {

const PageFile* find_page_file(std::string_view path) {
    // This is a linear scan with an exact, case-sensitive comparison, and the first entry whose
    // path is equal wins.
    for (const PageFile& f : page_files()) {
        if (f.path == path) return &f;
    }
    return nullptr;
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
    // Only a dot after the last slash starts an extension. So "/v1.2/readme" falls through to
    // octet-stream, while "/Logo.PNG" is lowercased to "png" and gets image/png.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        std::string ext(path.substr(dot + 1));
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (const auto& [e, type] : types) {
            if (e == ext) return type;
        }
    }
    return "application/octet-stream";
}

}  // namespace orvyne::installer
