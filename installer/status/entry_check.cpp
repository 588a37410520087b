/*
 * Checks, without writing, whether a client's config file holds the installer's entry as the
 * writers would produce it. check_file_entry looks at the file's metadata and then its raw bytes,
 * so that a folder or an I/O error counts as unreadable and not as unparsable. It then parses the
 * file with the writers' own reader and builds the wanted entry from the shape. Finally it
 * compares either the "orvyne" member under "mcpServers" or the installer's elements of
 * experimental.modelContextProtocolServers. entry_difference turns a mismatch into words,
 * recursing into nested objects.
 */
#include "installer/status/entry_check.h"

#include "common/json_text.h"
#include "installer/install/config_writers.h"

namespace orvyne::installer {

namespace {

using nlohmann::json;
using State = EntryCheck::State;

// A value as it would read in the file, cut short when long.
std::string shown(const json& value) {
    std::string text = dump_text(value);
    // Caps the result at 80 characters: a 100-character dump keeps 77 characters plus "...", which
    // is exactly 80.
    if (text.size() > 80) text = text.substr(0, 77) + "...";
    return text;
}

// The reader's reason without the path in front and the writer's
// "left unchanged" behind it.
std::string reason_of(const std::string& failure, const std::string& path) {
    std::string text = failure;
    // The path is stripped only when a space follows it: "/a.json bad token; left unchanged"
    // becomes "bad token".
    if (text.starts_with(path + " ")) text.erase(0, path.size() + 1);
    constexpr std::string_view kTail = "; left unchanged";
    if (text.ends_with(kTail)) text.erase(text.size() - kTail.size());
    return text;
}

// The member that holds our entry, or nullptr.
const json* find_entry(const json& doc) {
    if (!doc.is_object()) return nullptr;
    auto servers = doc.find("mcpServers");
    if (servers == doc.end() || !servers->is_object()) return nullptr;
    auto entry = servers->find("orvyne");
    return entry == servers->end() ? nullptr : &*entry;
}

// The pointers point into `doc` and stay valid only while it lives. Only elements that
// is_installer_element accepts are kept.
std::vector<const json*> find_elements(const json& doc) {
    std::vector<const json*> out;
    if (!doc.is_object()) return out;
    auto exp = doc.find("experimental");
    if (exp == doc.end() || !exp->is_object()) return out;
    auto list = exp->find("modelContextProtocolServers");
    if (list == exp->end() || !list->is_array()) return out;
    for (const auto& element : *list)
        if (is_installer_element(element)) out.push_back(&element);
    return out;
}

}  // namespace

std::string entry_difference(const json& found, const json& wanted) {
    if (!found.is_object()) return std::string("the entry is a JSON ") + found.type_name() + ", not an object";
    std::string parts;
    auto add = [&](const std::string& part) { parts += (parts.empty() ? "" : "; ") + part; };
    // Only members of `wanted` are checked, in its order, so extra members in `found` never make a
    // difference.
    for (const auto& [key, value] : wanted.items()) {
        auto it = found.find(key);
        if (it == found.end()) {
            add("no \"" + key + "\"");
        } else if (*it != value) {
            if (key == "url" && it->is_string()) add("entry points to " + it->get<std::string>());
            else if (key == "command" && it->is_string()) add("entry starts " + it->get<std::string>());
            else if (value.is_object() && it->is_object()) add("\"" + key + "\": " + entry_difference(*it, value));
            else add("\"" + key + "\" is " + shown(*it) + ", not " + shown(value));
        }
    }
    return parts;
}

EntryCheck check_file_entry(Platform& p, const std::string& path, const EntryShape& shape) {
    EntryCheck c;
    auto meta = p.metadata(path);
    if (!meta) return c;
    c.file_exists = true;
    if (meta->is_dir) {
        c.state = State::unreadable;
        c.detail = "is a folder";
        return c;
    }
    // The bytes are read only to tell an I/O failure apart from a parse failure.
    if (auto bytes = p.read_file(path); !bytes) {
        c.state = State::unreadable;
        c.detail = "could not be read: " + bytes.error();
        return c;
    }
    auto doc = read_config_json(p, path);
    if (!doc) {
        c.state = State::unparsable;
        c.detail = reason_of(doc.error(), path);
        return c;
    }
    auto wanted = installer_entry(p, shape);
    if (!wanted) {
        c.state = State::unreadable;
        c.detail = wanted.error();
        return c;
    }

    if (shape.kind == EntryShape::Kind::server_list) {
        auto elements = find_elements(*doc);
        // A file without any installer element stays absent, though file_exists is true.
        if (elements.empty()) return c;
        std::size_t exact = 0;
        // The state is current only for one element that matches exactly. Two elements count as
        // different even if one of them matches.
        for (const json* e : elements) exact += *e == *wanted;
        if (exact == 1 && elements.size() == 1) {
            c.state = State::current;
            return c;
        }
        c.state = State::different;
        if (elements.size() > 1) {
            c.detail = std::to_string(elements.size()) + " servers with the endpoint's address";
        } else {
            c.detail = entry_difference(*elements.front(), *wanted);
            // Members beside "transport" are the only other way to differ.
            if (c.detail.empty()) c.detail = "the server element has members the installer does not write";
        }
        // With several elements, only the first one is kept as `found`.
        c.found = *elements.front();
        return c;
    }

    const json* entry = find_entry(*doc);
    // With no entry under "mcpServers", the state stays absent.
    if (!entry) return c;
    c.detail = entry_difference(*entry, *wanted);
    c.state = c.detail.empty() ? State::current : State::different;
    if (c.state == State::different) c.found = *entry;
    return c;
}

}  // namespace orvyne::installer
