#include "installer/install/config_writers.h"

#include <algorithm>
#include <optional>

#include "common/json_depth.h"
#include "common/json_text.h"
#include "common/utf8.h"
#include "installer/discovery/client_info.h"
#include "installer/discovery/locations.h"
#include "installer/install/jsonc_edit.h"
#include "installer/install/toml_edit.h"

namespace orvyne::installer {

using nlohmann::json;

namespace {

constexpr const char* kServerKey = "orvyne";
constexpr const char* kServersKey = "mcpServers";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool only_json_whitespace(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// Line and column (both from 1, the column counted in characters) of the
// byte at offset in text.
std::string position_text(std::string_view text, size_t offset) {
    offset = std::min(offset, text.size());
    size_t line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    size_t column = 1;
    for (size_t i = line_start; i < offset; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

Failure left_unchanged(const std::string& path, const std::string& problem) {
    return fail(path + " " + problem + "; left unchanged");
}

json stdio_bridge_entry(const std::string& service_exe) {
    return json{{"command", service_exe}, {"args", json::array({"--stdio-mcp", kEndpointUrl})}};
}

json endpoint_entry(const EntryShape& shape) {
    json entry{{"url", kEndpointUrl}};
    if (!shape.type.empty()) entry["type"] = shape.type;
    if (shape.server_url) entry["serverUrl"] = kEndpointUrl;
    if (shape.extension_defaults) {
        entry["autoApprove"] = json::array();
        entry["disabled"] = false;
    }
    return entry;
}

// Sets mcpServers.orvyne to the entry, replacing any earlier one whole and
// keeping everything else in the file.
Result<void> merge_server_entry(Platform& p, const std::string& path, json entry) {
    auto read = read_config_json(p, path);
    if (!read) return fail(read.error());
    json& doc = *read;
    if (doc.is_null()) doc = json::object();
    auto servers = doc.find(kServersKey);
    if (servers == doc.end() || !servers->is_object()) doc[kServersKey] = json::object();
    doc[kServersKey][kServerKey] = std::move(entry);
    return write_config_json(p, path, doc);
}

json server_list_element() { return json{{"transport", json{{"type", "streamableHttp"}, {"url", kEndpointUrl}}}}; }

bool is_installer_element(const json& element) {
    if (!element.is_object()) return false;
    auto transport = element.find("transport");
    if (transport == element.end() || !transport->is_object()) return false;
    auto url = transport->find("url");
    return url != transport->end() && url->is_string() && url->get_ref<const std::string&>() == kEndpointUrl;
}

// Continue keeps its servers in a list: any element of ours is dropped and a
// fresh one goes to the end, so repeated runs leave exactly one.
Result<void> write_server_list(Platform& p, const std::string& path) {
    auto read = read_config_json(p, path);
    if (!read) return fail(read.error());
    json& doc = *read;
    if (doc.is_null()) doc = json::object();
    auto experimental = doc.find("experimental");
    if (experimental == doc.end() || !experimental->is_object()) doc["experimental"] = json::object();
    json& exp = doc["experimental"];

    json servers = json::array();
    if (auto old = exp.find("modelContextProtocolServers"); old != exp.end() && old->is_array()) {
        for (const auto& element : *old)
            if (!is_installer_element(element)) servers.push_back(element);
    }
    servers.push_back(server_list_element());
    exp["modelContextProtocolServers"] = std::move(servers);
    return write_config_json(p, path, doc);
}

Result<void> edit_jsonc(Platform& p, const std::string& path, const EntryShape& shape);
Result<void> edit_toml(Platform& p, const std::string& path);

Result<void> write_file_entry(Platform& p, const std::string& path, const EntryShape& shape) {
    if (shape.edit == Edit::jsonc) return edit_jsonc(p, path, shape);
    if (shape.edit == Edit::toml) return edit_toml(p, path);
    switch (shape.kind) {
    case EntryShape::Kind::stdio_bridge:
        return write_claude_desktop_config(p, path);
    case EntryShape::Kind::server_list:
        return write_server_list(p, path);
    case EntryShape::Kind::endpoint:
    case EntryShape::Kind::toml_table:
        break;
    }
    return merge_server_entry(p, path, endpoint_entry(shape));
}

// Takes our entry out of a file and writes it back only when something was
// taken. Containers stay, also when left empty: clients create them
// themselves, and an empty one means no more than a missing one.
Result<bool> remove_rewritten_entry(Platform& p, const std::string& path, const ConfigFile& file) {
    if (!p.metadata(path)) return false;
    auto read = read_config_json(p, path);
    if (!read) return fail(read.error());
    json& doc = *read;
    if (!doc.is_object()) return false;

    if (file.shape.kind == EntryShape::Kind::server_list) {
        auto exp = doc.find("experimental");
        if (exp == doc.end() || !exp->is_object()) return false;
        auto list = exp->find("modelContextProtocolServers");
        if (list == exp->end() || !list->is_array()) return false;
        auto& elements = list->get_ref<json::array_t&>();
        if (std::erase_if(elements, is_installer_element) == 0) return false;
    } else {
        auto servers = doc.find(kServersKey);
        if (servers == doc.end() || !servers->is_object() || servers->erase(kServerKey) == 0) return false;
    }
    if (file.ours && doc == json{{kServersKey, json::object()}}) {
        if (auto gone = p.remove_path(path); !gone) return fail(gone.error());
        return true;
    }
    if (auto written = write_config_json(p, path, doc); !written) return fail(written.error());
    return true;
}

}  // namespace

namespace {

// A device, pipe or socket in the file's place (often through a link) is
// neither read nor replaced: reading could hang or never end, and replacing
// it would put a plain file where the system keeps something else.
std::optional<Failure> refuse_special(Platform& p, const std::string& path) {
    auto meta = p.metadata(path);
    if (meta && !meta->is_dir && !meta->is_file) return left_unchanged(path, "is not a regular file");
    return std::nullopt;
}

}  // namespace

Result<json> read_config_json(Platform& p, const std::string& path) {
    if (auto refused = refuse_special(p, path)) return *refused;
    auto bytes = p.read_file(path);
    if (!bytes) {
        // Absent, or a folder in the file's place: start afresh and let the
        // write report what stands in the way. An existing file that cannot
        // be read may hold the user's settings, so it is never replaced.
        auto meta = p.metadata(path);
        if (!meta || meta->is_dir) return json::object();
        return left_unchanged(path, "could not be read: " + bytes.error());
    }
    std::string_view text = *bytes;
    if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
    if (!is_valid_utf8(text)) return left_unchanged(path, "is not UTF-8 text");
    if (only_json_whitespace(text)) return json::object();

    if (!json_depth_within(text))
        return left_unchanged(path, "nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    json doc;
    try {
        doc = json::parse(text.begin(), text.end(), nullptr, true, false);
    } catch (const json::parse_error& e) {
        size_t offset = e.byte > 0 ? e.byte - 1 : 0;
        return left_unchanged(path, "is not valid JSON (" + position_text(text, offset) + ")");
    } catch (const json::exception&) {
        // The one non-syntax refusal the reader has: a number beyond double.
        return left_unchanged(path, "is not valid JSON (a number is out of range)");
    }
    if (!doc.is_object() && !doc.is_null())
        return left_unchanged(path, std::string("holds a JSON ") + doc.type_name() + ", not an object");
    return doc;
}

namespace {

// Refusals and parent folders as for write_config_json, then the bytes.
Result<void> write_bytes(Platform& p, const std::string& path, std::string_view bytes) {
    const char sep = p.separator();
    std::string seps = sep == '/' ? std::string("/") : std::string{sep, '/'};
    if (auto refused = refuse_special(p, path)) return *refused;
    if (auto meta = p.metadata(path); meta && meta->read_only) return left_unchanged(path, "is read-only");
    if (auto cut = path.find_last_of(seps); cut != std::string::npos && cut > 0) {
        const std::string folder = path.substr(0, cut);
        if (auto made = p.create_dirs(folder); !made) return fail(folder + " could not be created: " + made.error());
    }
    return p.write_file(path, bytes);
}

}  // namespace

Result<void> write_config_json(Platform& p, const std::string& path, const json& value) {
    // Strings read from disk are checked UTF-8; a path that is not (a POSIX
    // home folder can be any bytes) gets U+FFFD instead of aborting the dump.
    std::string bytes = dump_text(value, 2);
    bytes.push_back('\n');
    return write_bytes(p, path, bytes);
}

Result<void> write_claude_desktop_config(Platform& p, const std::string& path) {
    auto exe = service_executable_path(p);
    if (!exe) return fail(exe.error());
    return merge_server_entry(p, path, stdio_bridge_entry(*exe));
}

namespace {

// A file for the text edits: its byte-order mark apart, and checked UTF-8.
struct TextFile {
    bool exists = false;
    std::string bom;
    std::string text;
};

Result<TextFile> read_text(Platform& p, const std::string& path) {
    if (auto refused = refuse_special(p, path)) return *refused;
    auto bytes = p.read_file(path);
    if (!bytes) {
        auto meta = p.metadata(path);
        if (!meta || meta->is_dir) return TextFile{};
        return left_unchanged(path, "could not be read: " + bytes.error());
    }
    TextFile f{true, "", std::move(*bytes)};
    if (std::string_view(f.text).substr(0, kBom.size()) == kBom) {
        f.bom = std::string(kBom);
        f.text.erase(0, kBom.size());
    }
    if (!is_valid_utf8(f.text)) return left_unchanged(path, "is not UTF-8 text");
    return f;
}

nlohmann::ordered_json jsonc_entry(const EntryShape& shape) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    if (!shape.type.empty()) entry["type"] = shape.type;
    entry[std::string(shape.url_key)] = kEndpointUrl;
    if (shape.all_tools) entry["tools"] = nlohmann::ordered_json::array({"*"});
    if (shape.enabled) entry["enabled"] = true;
    return entry;
}

// An entry that still points at our endpoint: the one we wrote, perhaps
// laid out anew. One whose URL was changed by hand is the user's.
bool carries_our_url(const json& entry, const EntryShape& shape) {
    if (!entry.is_object()) return false;
    auto url = entry.find(std::string(shape.url_key));
    return url != entry.end() && url->is_string() && url->get_ref<const std::string&>() == kEndpointUrl;
}

jsonc::MemberPlace place_of(const EntryShape& shape) { return {shape.container, kServerKey}; }

constexpr toml_edit::TablePlace kCodexPlace{"mcp_servers", kServerKey};

const char* kChangedByHand = "holds an \"orvyne\" entry that was changed by hand; left unchanged";

Result<void> edit_jsonc(Platform& p, const std::string& path, const EntryShape& shape) {
    auto file = read_text(p, path);
    if (!file) return fail(file.error());
    auto edited = jsonc::upsert_member(file->text, place_of(shape), jsonc_entry(shape), shape.trailing_commas);
    if (!edited) return left_unchanged(path, edited.error());
    if (edited->outcome == jsonc::EditOutcome::unchanged && file->exists) return {};
    return write_bytes(p, path, file->bom + edited->text);
}

Result<void> edit_toml(Platform& p, const std::string& path) {
    auto file = read_text(p, path);
    if (!file) return fail(file.error());
    auto edited = toml_edit::upsert_table(file->text, kCodexPlace, kEndpointUrl);
    if (!edited) return left_unchanged(path, edited.error());
    if (!edited->changed && file->exists) return {};
    return write_bytes(p, path, file->bom + edited->text);
}

// The text edits' removal: our entry only while it still carries our URL.
Result<bool> remove_edited_entry(Platform& p, const std::string& path, const EntryShape& shape) {
    if (!p.metadata(path)) return false;
    auto file = read_text(p, path);
    if (!file) return fail(file.error());
    if (!file->exists) return false;
    bool kept = false;
    std::string text;
    bool remove_file = false;
    if (shape.edit == Edit::toml) {
        auto edited = toml_edit::remove_table(file->text, kCodexPlace, kEndpointUrl, &kept);
        if (!edited) return left_unchanged(path, edited.error());
        if (kept) return fail(path + " " + kChangedByHand);
        if (!edited->changed) return false;
        text = std::move(edited->text);
        remove_file = edited->remove_file;
    } else {
        auto edited = jsonc::remove_member(
            file->text, place_of(shape), [&](const json& v) { return carries_our_url(v, shape); }, &kept);
        if (!edited) return left_unchanged(path, edited.error());
        if (kept) return fail(path + " " + kChangedByHand);
        if (edited->outcome == jsonc::EditOutcome::unchanged) return false;
        text = std::move(edited->text);
        remove_file = edited->remove_file;
    }
    if (remove_file && file->bom.empty()) {
        if (auto gone = p.remove_path(path); !gone) return fail(gone.error());
        return true;
    }
    if (auto written = write_bytes(p, path, file->bom + text); !written) return fail(written.error());
    return true;
}

Result<bool> remove_file_entry(Platform& p, const std::string& path, const ConfigFile& file) {
    if (file.shape.edit != Edit::rewrite) return remove_edited_entry(p, path, file.shape);
    return remove_rewritten_entry(p, path, file);
}

bool folder_exists(Platform& p, const std::string& path) {
    auto meta = p.metadata(path);
    return meta && meta->is_dir;
}

// The files of the client's row as they are now: a preferred file beside
// one that exists is used instead of it.
std::vector<ClientFile> current_files(Platform& p, const CatalogueEntry& client, const ClientFolders& folders) {
    auto files = client_config_files(client, folders);
    for (auto& f : files) {
        if (f.file->preferred_name.empty()) continue;
        std::string seps = folders.sep == '/' ? std::string("/") : std::string{folders.sep, '/'};
        const auto cut = f.path.find_last_of(seps);
        if (cut == std::string::npos) continue;
        std::string other = f.path.substr(0, cut + 1) + std::string(f.file->preferred_name);
        if (auto meta = p.metadata(other); meta && meta->is_file) f.path = std::move(other);
    }
    return files;
}

// Continue's old list element taken out at install. The client is
// configured through its block file whatever happens here, so a config.json
// that cannot be used is only said, and only when it may hold our element.
std::optional<std::string> retire_old_entry(Platform& p, const ClientFile& f) {
    auto removed = remove_file_entry(p, f.path, *f.file);
    if (removed) return std::nullopt;
    auto bytes = p.read_file(f.path);
    if (bytes && bytes->find(kEndpointUrl) == std::string::npos) return std::nullopt;
    return removed.error();
}

}  // namespace

Result<std::vector<std::string>> write_client_config(Platform& p, std::string_view id, const std::string& home,
                                                    const std::string& roaming) {
    const auto* client = find_client(id);
    if (!client) return fail("Unknown client id: " + std::string(id));
    const ClientFolders folders = client_folders(p, home, roaming);
    auto files = current_files(p, *client, folders);
    std::vector<std::string> warnings;

    if (client->packaged_app) {
        // The packaged app reads only its own copy, the traditional install
        // only the other; either one written configures the client, and a
        // failed packaged copy beside a written traditional one is said.
        const auto& main = files.front();
        auto first = write_file_entry(p, main.path, main.file->shape);
        bool configured = first.ok();
        std::string parts = first ? std::string() : "traditional: " + first.error();
        if (auto packaged = packaged_app_config_path(p, *client)) {
            auto second = write_file_entry(p, *packaged, main.file->shape);
            if (second) {
                configured = true;
            } else {
                parts += (parts.empty() ? "msix: " : "; msix: ") + second.error();
                if (first) warnings.push_back("packaged app: " + second.error());
            }
        }
        if (!configured) return fail(parts);
        files.erase(files.begin());
    }

    // Every other file must take the entry: each is one the client reads.
    // A file of an edition that is not installed is left out, unless no
    // edition is (the client was asked for by name).
    std::vector<const ClientFile*> targets;
    std::vector<const ClientFile*> retired;
    for (const auto& f : files) {
        if (f.file->retired)
            retired.push_back(&f);
        else if (!f.file->only_when || folder_exists(p, location_path(*f.file->only_when, folders)))
            targets.push_back(&f);
    }
    if (targets.empty())
        for (const auto& f : files)
            if (!f.file->retired) {
                targets.push_back(&f);
                break;
            }
    std::string failures;
    for (const auto* f : targets) {
        if (auto written = write_file_entry(p, f->path, f->file->shape); !written) {
            if (!failures.empty()) failures += "; ";
            failures += written.error();
        }
    }
    if (!failures.empty()) return fail(failures);
    for (const auto* f : retired)
        if (auto warning = retire_old_entry(p, *f)) warnings.push_back(*warning);
    return warnings;
}

Result<bool> remove_client_config(Platform& p, std::string_view id, const std::string& home,
                                  const std::string& roaming) {
    const auto* client = find_client(id);
    if (!client) return fail("Unknown client id: " + std::string(id));
    auto files = current_files(p, *client, client_folders(p, home, roaming));
    if (auto packaged = packaged_app_config_path(p, *client)) files.push_back({*packaged, &client->files.front()});

    bool removed = false;
    std::string failures;
    for (const auto& f : files) {
        auto r = remove_file_entry(p, f.path, *f.file);
        if (!r) {
            if (!failures.empty()) failures += "; ";
            failures += r.error();
        } else {
            removed = removed || *r;
        }
    }
    if (!failures.empty()) return fail(failures);
    return removed;
}

namespace {

FileEntryState inspect_rewritten(Platform& p, const std::string& path, const ConfigFile& file) {
    auto read = read_config_json(p, path);
    if (!read) {
        const bool unreadable = read.error().find(" could not be read: ") != std::string::npos ||
                                read.error().find(" is not a regular file") != std::string::npos;
        return {path, unreadable ? EntryState::unreadable : EntryState::unparsable, read.error()};
    }
    const json& doc = *read;
    if (file.shape.kind == EntryShape::Kind::server_list) {
        // A retired file: our old element is what should not be there.
        bool found = false;
        if (doc.is_object()) {
            auto exp = doc.find("experimental");
            if (exp != doc.end() && exp->is_object()) {
                auto list = exp->find("modelContextProtocolServers");
                if (list != exp->end() && list->is_array())
                    found = std::any_of(list->begin(), list->end(), is_installer_element);
            }
        }
        if (!found) return {path, EntryState::absent, ""};
        return {path, EntryState::different, "holds the old list element, which install takes out"};
    }
    if (!doc.is_object()) return {path, EntryState::absent, ""};
    auto servers = doc.find(kServersKey);
    if (servers == doc.end() || !servers->is_object() || !servers->contains(kServerKey))
        return {path, EntryState::absent, ""};
    const json& found = (*servers)[kServerKey];
    json want;
    if (file.shape.kind == EntryShape::Kind::stdio_bridge) {
        auto exe = service_executable_path(p);
        want = exe ? stdio_bridge_entry(*exe) : json();
    } else {
        want = endpoint_entry(file.shape);
    }
    if (found == want) return {path, EntryState::current, ""};
    return {path, EntryState::different, "holds " + dump_text(found) + " instead of " + dump_text(want)};
}

}  // namespace

FileEntryState inspect_file_entry(Platform& p, const std::string& path, const ConfigFile& file) {
    if (file.shape.edit == Edit::rewrite) return inspect_rewritten(p, path, file);
    auto text = read_text(p, path);
    if (!text) {
        const bool unreadable = text.error().find(" is not UTF-8 text") == std::string::npos;
        return {path, unreadable ? EntryState::unreadable : EntryState::unparsable, text.error()};
    }
    if (!text->exists) return {path, EntryState::absent, ""};
    if (file.shape.edit == Edit::toml) {
        auto found = toml_edit::inspect(text->text, kCodexPlace, kEndpointUrl);
        switch (found.state) {
        case toml_edit::Found::State::absent:
            return {path, EntryState::absent, ""};
        case toml_edit::Found::State::current:
            return {path, EntryState::current, ""};
        case toml_edit::Found::State::different:
            return {path, EntryState::different,
                    "holds " + found.detail + " instead of {\"url\": \"" + std::string(kEndpointUrl) + "\"}"};
        case toml_edit::Found::State::unparsable:
            break;
        }
        return {path, EntryState::unparsable, path + " " + found.detail};
    }
    auto parsed = jsonc::parse(text->text);
    if (!parsed) return {path, EntryState::unparsable, path + " " + parsed.error()};
    if (!*parsed || (*parsed)->kind != jsonc::Value::Kind::object) return {path, EntryState::absent, ""};
    const auto* container = jsonc::find_member(**parsed, file.shape.container);
    if (!container || container->value.kind != jsonc::Value::Kind::object) return {path, EntryState::absent, ""};
    const auto* ours = jsonc::find_member(container->value, kServerKey);
    if (!ours) return {path, EntryState::absent, ""};
    const json found = jsonc::to_json(text->text, ours->value);
    const json want = json::parse(jsonc_entry(file.shape).dump());
    if (found == want) return {path, EntryState::current, ""};
    return {path, EntryState::different, "holds " + dump_text(found) + " instead of " + dump_text(want)};
}

Result<std::vector<FileEntryState>> inspect_client_config(Platform& p, std::string_view id, const std::string& home,
                                                          const std::string& roaming) {
    const auto* client = find_client(id);
    if (!client) return fail("Unknown client id: " + std::string(id));
    auto files = current_files(p, *client, client_folders(p, home, roaming));
    if (auto packaged = packaged_app_config_path(p, *client)) files.push_back({*packaged, &client->files.front()});
    std::vector<FileEntryState> out;
    for (const auto& f : files) out.push_back(inspect_file_entry(p, f.path, *f.file));
    return out;
}

}  // namespace orvyne::installer
