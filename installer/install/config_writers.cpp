#include "installer/install/config_writers.h"

#include <algorithm>
#include <optional>

#include "common/json_depth.h"
#include "common/json_text.h"
#include "common/utf8.h"
#include "installer/discovery/client_info.h"
#include "installer/discovery/locations.h"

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

// A decimal number as sign, significant digits and the power of ten of the
// last one: "0.0120" and "1.2e-2" both give (+, "12", -3). Two spellings of
// one value give the same triple.
struct Decimal {
    bool negative = false;
    std::string digits;
    long long exponent = 0;
    bool operator==(const Decimal&) const = default;
};

Decimal decimal_of(std::string_view text) {
    Decimal d;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) d.negative = text[i++] == '-';
    long long point_shift = 0;
    bool after_point = false;
    for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
        if (text[i] == '.') {
            after_point = true;
            continue;
        }
        d.digits.push_back(text[i]);
        if (after_point) --point_shift;
    }
    long long exp = 0;
    if (i < text.size()) {
        ++i;
        bool neg = false;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
        for (; i < text.size(); ++i) exp = std::min<long long>(exp * 10 + (text[i] - '0'), 1LL << 40);
        if (neg) exp = -exp;
    }
    d.exponent = exp + point_shift;
    const auto first = d.digits.find_first_not_of('0');
    if (first == std::string::npos) return Decimal{};  // zero, whatever its sign
    d.digits.erase(0, first);
    while (d.digits.back() == '0') {
        d.digits.pop_back();
        ++d.exponent;
    }
    return d;
}

// Finds the first number whose value would change when the document is
// written back: one with more digits than a double keeps, or an integer
// beyond 64 bits (read as a double). Integers that fit are kept exactly.
class NumberCheck : public nlohmann::json_sax<json> {
public:
    bool changed = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t value, const string_t& text) override {
        if (decimal_of(json(value).dump()) != decimal_of(text)) changed = true;
        return !changed;
    }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

bool numbers_keep_their_value(std::string_view text) {
    NumberCheck check;
    json::sax_parse(text.begin(), text.end(), &check);
    return !check.changed;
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

Result<void> write_file_entry(Platform& p, const std::string& path, const EntryShape& shape) {
    switch (shape.kind) {
    case EntryShape::Kind::stdio_bridge:
        return write_claude_desktop_config(p, path);
    case EntryShape::Kind::server_list:
        return write_server_list(p, path);
    case EntryShape::Kind::endpoint:
        break;
    }
    return merge_server_entry(p, path, endpoint_entry(shape));
}

bool is_text(const json& value, std::string_view text) {
    return value.is_string() && value.get_ref<const std::string&>() == text;
}

// An entry still ours: it starts our service (Claude Desktop) or names our
// endpoint. One the user pointed elsewhere is theirs now.
bool is_our_entry(Platform& p, const json& entry, const EntryShape& shape) {
    if (!entry.is_object()) return false;
    if (shape.kind == EntryShape::Kind::stdio_bridge) {
        auto exe = service_executable_path(p);
        auto command = entry.find("command");
        return exe && command != entry.end() && is_text(*command, *exe);
    }
    for (const char* key : {"url", "serverUrl"}) {
        auto url = entry.find(key);
        if (url != entry.end() && is_text(*url, kEndpointUrl)) return true;
    }
    return false;
}

// Takes our entry out of a file and writes it back only when something was
// taken. Containers stay, also when left empty: clients create them
// themselves, and an empty one means no more than a missing one.
Result<bool> remove_file_entry(Platform& p, const std::string& path, const ConfigFile& file) {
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
        if (servers == doc.end() || !servers->is_object()) return false;
        auto entry = servers->find(kServerKey);
        if (entry == servers->end()) return false;
        if (!is_our_entry(p, *entry, file.shape)) return fail(std::string(kChangedByHand));
        servers->erase(entry);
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
    // Another program (a second install, the client itself) may create the
    // file between the read and the look that follows: a file that is there
    // after a failed read is read once more before it counts as unreadable.
    for (int attempt = 0; !bytes && attempt < 2; ++attempt) {
        // Absent, or a folder in the file's place: start afresh and let the
        // write report what stands in the way. An existing file that cannot
        // be read may hold the user's settings, so it is never replaced.
        auto meta = p.metadata(path);
        if (!meta || meta->is_dir) return json::object();
        if (attempt == 1) return left_unchanged(path, "could not be read: " + bytes.error());
        bytes = p.read_file(path);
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
    // Writing back may spell a number differently (1.0 as 1.0, 1e2 as
    // 100.0), never give it another value.
    if (!numbers_keep_their_value(text)) return left_unchanged(path, "holds numbers that cannot be kept exactly");
    return doc;
}

Result<void> write_config_json(Platform& p, const std::string& path, const json& value) {
    const char sep = p.separator();
    std::string seps = sep == '/' ? std::string("/") : std::string{sep, '/'};
    if (auto refused = refuse_special(p, path)) return *refused;
    if (auto meta = p.metadata(path); meta && meta->read_only) return left_unchanged(path, "is read-only");
    if (auto cut = path.find_last_of(seps); cut != std::string::npos && cut > 0) {
        const std::string folder = path.substr(0, cut);
        if (auto made = p.create_dirs(folder); !made) return fail(folder + " could not be created: " + made.error());
    }
    // Strings read from disk are checked UTF-8; a path that is not (a POSIX
    // home folder can be any bytes) gets U+FFFD instead of aborting the dump.
    std::string bytes = dump_text(value, 2);
    bytes.push_back('\n');
    return p.write_file(path, bytes);
}

Result<void> write_claude_desktop_config(Platform& p, const std::string& path) {
    auto exe = service_executable_path(p);
    if (!exe) return fail(exe.error());
    return merge_server_entry(p, path, stdio_bridge_entry(*exe));
}

Result<std::vector<std::string>> write_client_config(Platform& p, std::string_view id, const std::string& home,
                                                    const std::string& roaming) {
    const auto* client = find_client(id);
    if (!client) return fail("Unknown client id: " + std::string(id));
    auto files = client_config_files(*client, home, roaming, p.separator());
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
    std::string failures;
    for (const auto& f : files) {
        if (auto written = write_file_entry(p, f.path, f.file->shape); !written) {
            if (!failures.empty()) failures += "; ";
            failures += written.error();
        }
    }
    if (!failures.empty()) return fail(failures);
    return warnings;
}


Result<bool> remove_client_config(Platform& p, std::string_view id, const std::string& home,
                                  const std::string& roaming) {
    const auto* client = find_client(id);
    if (!client) return fail("Unknown client id: " + std::string(id));
    auto files = client_config_files(*client, home, roaming, p.separator());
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

}  // namespace orvyne::installer
