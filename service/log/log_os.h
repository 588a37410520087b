// The few OS calls the log needs; one implementation per OS.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvyne::service::log_os {

// One write to standard error, retried until whole or failed.
void write_stderr(std::string_view bytes);

// Creates the folder that holds the file, with any missing parents; true
// when it exists afterwards, or when the path names no folder of its own.
// Folders it makes are the user's alone (0700 on POSIX).
bool create_parent_folders(const std::string& file_path);

// Opens the file for appending (creating it readable by the user only),
// writes the bytes in one write, closes it. When the file would grow past
// rotate_at bytes, it is first renamed to <path>.1 (replacing an older one)
// and the bytes start a new file; instances that share the file rotate it
// once between them. False on any failure.
bool append_to_file(const std::string& path, std::string_view bytes, std::uint64_t rotate_at);

}  // namespace orvyne::service::log_os
