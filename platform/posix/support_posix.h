// What the POSIX side of the platform seam shares between its files:
// failures from errno, whole writes, path pieces and whole-file reads of
// /proc.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace orvyne::posix {

inline constexpr const char* kNotRegular = "not a regular file";

// A failure carrying the text of the error code (errno by default).
Failure errno_failure(int code);
Failure errno_failure();

// Writes all of `bytes` to `fd`, going on after short and interrupted
// writes. false, with errno set, when a write fails.
bool write_all(int fd, std::string_view bytes);

// The folder part of a path ("." without one, "/" for a top-level entry).
std::string dir_of(const std::string& path);

std::string base_of(const std::string& path);

// Whether the owner may write the file and we may too: the read-only flag of
// PathInfo, and the refusal to replace a file that has it.
bool writable_by_owner(const struct stat& st, const std::string& path);

// A file read to its end. /proc files report a size of 0, so their size is
// not asked first. nullopt, with errno set, when it cannot be opened.
std::optional<std::string> read_whole(const std::string& path);

}  // namespace orvyne::posix
