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
// the client's catalogue row (a preferred file beside one that exists is
// used instead of it). home and roaming are the base folders the run worked
// out; Claude Desktop also works out its packaged-app folder and the service
// path itself. Files of an edition that is not installed
// (ConfigFile::only_when) are left out unless no edition is. Fails with
// "Unknown client id: {}" for an id outside the catalogue, or with the
// failure texts of the files that could not be written, joined by "; "
// (Claude Desktop: "traditional: {}; msix: {}" when neither copy could be).
// On success the result holds warnings that did not stop the client from
// being configured, each to be shown on a line of its own: a packaged-app
// copy that could not be written beside a written traditional one
// ("packaged app: {}"), and a retired file (ConfigFile::retired) that may
// still hold our old entry but could not be cleaned.
Result<std::vector<std::string>> write_client_config(Platform& p, std::string_view id, const std::string& home,
                                                    const std::string& roaming);

// The failure for an "orvyne" entry that is the user's now, so uninstall
// keeps it: one that no longer names our endpoint (Claude Desktop: no longer
// starts our service), or a Codex table written in a form the text edit
// does not change.
constexpr std::string_view kChangedByHand = "the orvyne entry was changed by hand; left in place";

// Takes the "orvyne" entry (Continue's retired config.json: every list
// element with our URL) out of every file of the client's row, every
// edition's and retired file included, and out of its packaged-app copy.
// A file is changed only when something was taken out; files without our
// entry are not touched. An entry that is not ours any more stays
// (kChangedByHand).
// - Rewritten files keep their containers, also when left empty: clients
//   create them themselves. Only a file of our own (ConfigFile::ours) that
//   holds nothing but an empty "mcpServers" afterwards is deleted.
// - Edited files lose our entry by the inverse of the insertion: a
//   container that holds only our entry, laid out as the insertion writes
//   one, goes with it (the text cannot tell who made it), and a file that
//   held only what the insertion into an empty file writes is deleted (one
//   that starts with a byte-order mark is kept, holding what is left).
// True when something was removed. Fails with "Unknown client id: {}", or
// with the failure texts of the files that could not be read, written or
// cleaned, joined by "; ".
Result<bool> remove_client_config(Platform& p, std::string_view id, const std::string& home,
                                  const std::string& roaming);

// A missing or empty file (white space, or a byte-order mark) reads as an
// empty object, and so does a folder in the file's place (the write that
// follows then fails). A file that cannot be read, is not UTF-8,
// is not strict JSON, whose root is neither an object nor null (null reads
// as null), or that holds a number that writing back would change ("{path}
// holds numbers that cannot be kept exactly; left unchanged") fails with a
// text naming the file; such a file is never written. A device, pipe or
// socket in the file's place ("{path} is not a regular file; left
// unchanged") is not even opened.
Result<nlohmann::json> read_config_json(Platform& p, const std::string& path);

// Claude Desktop's entry (the service executable started in bridge mode)
// merged into one of its configuration files.
Result<void> write_claude_desktop_config(Platform& p, const std::string& path);

// Creates the parent folders and replaces the file atomically with the value:
// two-space indent, keys in byte order, non-ASCII unescaped (bytes that are
// not UTF-8 as U+FFFD), one final LF. Refused without touching anything: a
// device, pipe or socket in the file's place ("{path} is not a regular file;
// left unchanged") and a read-only file ("{path} is read-only; left
// unchanged"); a folder in its place fails with the system's text. A folder
// that cannot be created fails with "{folder} could not be created: {system
// text}".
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
