// The wizard page's files, embedded in the program when it is built.
// Window-independent: only a table and the rules for serving from it.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace orvyne::installer {

struct PageFile {
    std::string_view path;   // "/index.html", "/images/wordmark.png"
    std::string_view bytes;  // the file unchanged
};

// Every embedded file, sorted by path. Defined by the generated table.
std::span<const PageFile> page_files();

// The file served for a request path, or nullptr when there is none.
const PageFile* find_page_file(std::string_view path);

// The path of a request URI under `origin` (scheme://host, no trailing
// slash), without query or fragment; "/" for the origin itself. nullopt when
// the URI lies elsewhere, including another port or a longer host name.
std::optional<std::string_view> page_path_of(std::string_view uri, std::string_view origin);

// The media type answered for a path, chosen by its extension.
std::string_view media_type_for(std::string_view path);

}  // namespace orvyne::installer
