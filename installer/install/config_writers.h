// Merges the "orvyne" MCP server entry into one AI client's own config file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/product.h"
#include "common/result.h"
#include "platform/platform.h"

namespace orvyne::installer {

// The only entry point of the install run: the entry goes into every file of
// the client's catalogue row. home and roaming are the base folders the run
// worked out; Claude Desktop also works out its packaged-app folder and the
// service path itself. An id outside the catalogue fails. On success the
// result holds warnings that did not stop the client from being configured
// (a packaged-app copy that could not be written beside a written
// traditional one), each to be shown on a line of its own.
Result<std::vector<std::string>> write_client_config(Platform& p, std::string_view id, const std::string& home,
                                                    const std::string& roaming);

// The failure for an "orvyne" entry that no longer names our endpoint (or,
// for Claude Desktop, our service): the user's now, so uninstall keeps it.
constexpr std::string_view kChangedByHand = "the orvyne entry was changed by hand; left in place";

// Takes the "orvyne" entry (Continue: every list element with our URL) out of
// every file of the client's row and its packaged-app copy, rewriting a file
// only when something was taken out. A container left empty by that goes
// too, and a file of our own left empty is deleted; files without our entry
// are not touched. True when something was removed. Fails with "Unknown
// client id: {}", or with the failure texts of the files that could not be
// read or written, joined by "; ".
Result<bool> remove_client_config(Platform& p, std::string_view id, const std::string& home,
                                  const std::string& roaming);

// A missing or empty file reads as an empty object. A file that cannot be
// read, is not UTF-8, is not strict JSON, whose root is neither an object
// nor null, or that holds a number that writing back would change ("{path}
// holds numbers that cannot be kept exactly; left unchanged") fails with a
// text naming the file; such a file is never written.
// So does anything that is not a regular file ("{path} is not a regular file;
// left unchanged"), which is not even opened.
Result<nlohmann::json> read_config_json(Platform& p, const std::string& path);

// Claude Desktop's entry (the service executable started in bridge mode)
// merged into one of its configuration files.
Result<void> write_claude_desktop_config(Platform& p, const std::string& path);

// Creates the parent folders and replaces the file atomically with the value:
// two-space indent, keys in byte order, non-ASCII unescaped, one final LF.
// Refused without touching anything: a path that is not a regular file, and
// a read-only file ("{path} is read-only; left unchanged"). A folder that
// cannot be created fails with "{folder} could not be created: {system text}".
Result<void> write_config_json(Platform& p, const std::string& path, const nlohmann::json& value);

}  // namespace orvyne::installer
