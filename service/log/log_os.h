// The few OS calls the log needs; one implementation per OS.
#pragma once

#include <string>
#include <string_view>

namespace orvyne::service::log_os {

// One write to standard error, retried until whole or failed.
void write_stderr(std::string_view bytes);

// Creates the folder that holds the file, with any missing parents; true
// when it exists afterwards, or when the path names no folder of its own.
bool create_parent_folders(const std::string& file_path);

// Opens the file for appending (creating it), writes the bytes in one write,
// closes it. False on any failure.
bool append_to_file(const std::string& path, std::string_view bytes);

}  // namespace orvyne::service::log_os
