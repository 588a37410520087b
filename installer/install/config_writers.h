// Merges the "orvyne" MCP server entry into one AI client's own config file,
// takes it out again, and tells what a file holds now.
//
// The first seven clients' JSON files are rewritten whole (sorted, two-space
// indent). The files of the later ones (EntryShape::edit) get the smallest
// text edit instead: JSON with comments and trailing commas, and Codex's
// TOML, keep every byte but our entry.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/product.h"
#include "common/result.h"
#include "installer/discovery/client_info.h"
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

// Files of an edition that is not installed (ConfigFile::only_when) are
// left out unless no edition is; a retired file only loses our old entry,
// and a failure there is a warning.
//
// Takes the "orvyne" entry (Continue: every list element with our URL) out of
// every file of the client's row and its packaged-app copy, rewriting a file
// only when something was taken out; files without our entry are not
// touched. A file of our own left empty is deleted. Rewritten files keep
// their containers; edited files lose our entry by the inverse of the
// insertion (a container the insertion made goes with it, and a file that
// held nothing else is deleted), and only while it still carries our URL:
// one changed by hand stays and is reported ("{path} holds an "orvyne" entry
// that was changed by hand; left unchanged"). True when something was
// removed. Fails with "Unknown client id: {}", or with the failure texts of
// the files that could not be read, written or cleaned, joined by "; ".
Result<bool> remove_client_config(Platform& p, std::string_view id, const std::string& home,
                                  const std::string& roaming);

// A missing or empty file reads as an empty object. A file that cannot be
// read, is not UTF-8, is not strict JSON or whose root is neither an object
// nor null fails with a text naming the file; such a file is never written.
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

// What one file holds of ours, read by the same code the writers use.
enum class EntryState {
    current,     // our entry, as install writes it now
    different,   // an "orvyne" entry that differs (detail says how)
    absent,      // no entry (a missing file too); for a retired file, the state install leaves
    unreadable,  // the file could not be read (detail: the failure text)
    unparsable,  // not UTF-8, not JSON (with comments where the client allows them), not TOML
};

struct FileEntryState {
    std::string path;
    EntryState state = EntryState::absent;
    std::string detail;
};

FileEntryState inspect_file_entry(Platform& p, const std::string& path, const ConfigFile& file);

// One state per file of the client's row (as write_client_config picks
// them, every edition's file included) and its packaged-app copy. Fails only
// with "Unknown client id: {}".
Result<std::vector<FileEntryState>> inspect_client_config(Platform& p, std::string_view id, const std::string& home,
                                                          const std::string& roaming);

}  // namespace orvyne::installer
