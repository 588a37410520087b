#include "installer/install/toml_edit.h"

#include <sstream>
#include <vector>

// Header-only, and without the parser's wide-string helpers for Windows,
// which would bring in the system headers.
#define TOML_HEADER_ONLY 1
#define TOML_ENABLE_WINDOWS_COMPAT 0
// The parser checks some of its own expectations about malformed input with
// assertions, which end the process in a build that keeps assertions (the
// checking build): a user's broken file must give a warning, never that. As
// in the release build, those checks are compiled out; the inputs known to
// reach them are refused before the parser sees them (parse() below).
#ifndef NDEBUG
#define NDEBUG
#define ORVYNE_TOML_NDEBUG_SET
#endif
#include <toml++/toml.h>
#ifdef ORVYNE_TOML_NDEBUG_SET
#undef NDEBUG
#undef ORVYNE_TOML_NDEBUG_SET
#endif

#include "common/utf8.h"

namespace orvyne::installer::toml_edit {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_bare(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// One logical line: a table header, a key/value (with any continuation
// lines of a multi-line string or array), or a blank or comment line.
struct Line {
    enum class Kind { header, array_header, content, blank };
    Kind kind = Kind::blank;
    size_t begin = 0;
    size_t end = 0;                // after the line break, or the end of the text
    std::vector<std::string> key;  // header: the key's parts; empty when one could not be read plainly
    bool ends_with_break = false;
};

// A header's dotted key; quoted parts with escapes are not read (empty).
std::vector<std::string> header_key(std::string_view t, size_t pos) {
    std::vector<std::string> parts;
    while (true) {
        while (pos < t.size() && is_blank(t[pos])) ++pos;
        if (pos >= t.size()) return {};
        std::string part;
        if (t[pos] == '"' || t[pos] == '\'') {
            const char q = t[pos];
            const size_t close = t.find(q, pos + 1);
            if (close == std::string_view::npos) return {};
            part = std::string(t.substr(pos + 1, close - pos - 1));
            if (q == '"' && part.find('\\') != std::string::npos) return {};
            pos = close + 1;
        } else {
            while (pos < t.size() && is_bare(t[pos])) part.push_back(t[pos++]);
            if (part.empty()) return {};
        }
        parts.push_back(std::move(part));
        while (pos < t.size() && is_blank(t[pos])) ++pos;
        if (pos < t.size() && t[pos] == '.') {
            ++pos;
            continue;
        }
        if (pos < t.size() && t[pos] == ']') return parts;
        return {};
    }
}

// Splits valid TOML into logical lines.
std::vector<Line> lines_of(std::string_view t) {
    std::vector<Line> out;
    size_t pos = 0;
    while (pos < t.size()) {
        Line line;
        line.begin = pos;
        size_t first = pos;
        while (first < t.size() && is_blank(t[first])) ++first;
        if (first >= t.size() || t[first] == '\n' || t[first] == '\r' || t[first] == '#') {
            line.kind = Line::Kind::blank;
        } else if (t[first] == '[') {
            const bool array = first + 1 < t.size() && t[first + 1] == '[';
            line.kind = array ? Line::Kind::array_header : Line::Kind::header;
            if (!array) line.key = header_key(t, first + 1);
        } else {
            line.kind = Line::Kind::content;
        }
        // To the end of the logical line: strings and brackets may span lines.
        int depth = 0;
        size_t i = first;
        while (i < t.size()) {
            const char c = t[i];
            if (c == '\n') {
                if (depth <= 0) {
                    ++i;
                    line.ends_with_break = true;
                    break;
                }
                ++i;
            } else if (c == '#') {
                while (i < t.size() && t[i] != '\n') ++i;
            } else if (c == '"' || c == '\'') {
                const bool multi = t.compare(i, 3, std::string(3, c)) == 0;
                if (multi) {
                    size_t close = t.find(std::string(3, c), i + 3);
                    // Escaped quotes inside a multi-line basic string.
                    while (c == '"' && close != std::string_view::npos) {
                        size_t back = close;
                        size_t slashes = 0;
                        while (back > i + 3 && t[back - 1] == '\\') --back, ++slashes;
                        if (slashes % 2 == 0) break;
                        close = t.find("\"\"\"", close + 1);
                    }
                    if (close == std::string_view::npos) return out;
                    i = close + 3;
                    // Up to two more quotes belong to the string.
                    while (i < t.size() && t[i] == c) ++i;
                } else {
                    ++i;
                    while (i < t.size() && t[i] != c && t[i] != '\n') {
                        if (c == '"' && t[i] == '\\') ++i;
                        ++i;
                    }
                    ++i;
                }
            } else {
                if (line.kind == Line::Kind::content) {
                    if (c == '[' || c == '{') ++depth;
                    if (c == ']' || c == '}') --depth;
                }
                ++i;
            }
        }
        line.end = std::min(i, t.size());
        pos = line.end;
        out.push_back(std::move(line));
    }
    return out;
}

std::string_view newline_of(std::string_view text) {
    return text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
}

struct Parsed {
    toml::table root;
};

// A table header whose key starts with a character no key can start with.
// The parser assumes such a header away instead of reporting it (in a build
// with assertions it aborts), so it is refused before the parser sees it.
bool has_malformed_header(std::string_view t) {
    for (const Line& line : lines_of(t)) {
        size_t i = line.begin;
        auto skip_blanks = [&] {
            while (i < line.end && is_blank(t[i])) ++i;
        };
        skip_blanks();
        if (i >= line.end || t[i] != '[') continue;
        ++i;
        skip_blanks();
        if (i < line.end && t[i] == '[') ++i;
        skip_blanks();
        if (i >= line.end) return true;
        const char c = t[i];
        if (!is_bare(c) && c != '"' && c != '\'' && c != ']') return true;
    }
    return false;
}

// TOML allows other than ASCII only inside strings and comments. The
// parser's own test of such a character for whitespace is not defined for
// most of them (it assumes them away), so they are refused before it sees
// them: outside strings and comments, and where a line-ending backslash of a
// multi-line string has the parser skip whitespace.
bool has_non_ascii_where_parser_looks(std::string_view t) {
    const auto non_ascii = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
    size_t i = 0;
    while (i < t.size()) {
        const char c = t[i];
        if (c == '#') {
            while (i < t.size() && t[i] != '\n') ++i;
        } else if (c == '"' || c == '\'') {
            const bool multi = t.substr(i, 3) == std::string(3, c);
            const bool basic = c == '"';
            i += multi ? 3 : 1;
            while (i < t.size()) {
                if (basic && t[i] == '\\') {
                    size_t j = i + 1;
                    while (j < t.size() && (t[j] == ' ' || t[j] == '\t')) ++j;
                    if (multi && j < t.size() && (t[j] == '\n' || t[j] == '\r')) {
                        while (j < t.size() && (t[j] == ' ' || t[j] == '\t' || t[j] == '\n' || t[j] == '\r')) ++j;
                        if (j < t.size() && non_ascii(t[j])) return true;
                        i = j;
                    } else {
                        i += 2;
                    }
                    continue;
                }
                if (multi ? t.substr(i, 3) == std::string(3, c) : t[i] == c) {
                    i += multi ? 3 : 1;
                    break;
                }
                if (!multi && t[i] == '\n') break;
                ++i;
            }
            continue;
        } else if (non_ascii(c)) {
            return true;
        } else {
            ++i;
            continue;
        }
    }
    return false;
}

Result<Parsed> parse(std::string_view text) {
    // TOML is UTF-8; the parser's own decoding of anything else is not to be relied on.
    if (!is_valid_utf8(text)) return fail("is not valid TOML (not UTF-8)");
    if (has_malformed_header(text)) return fail("is not valid TOML (a table header without a key)");
    if (has_non_ascii_where_parser_looks(text)) return fail("is not valid TOML (a character outside a string)");
    try {
        // What is other than ASCII now lies inside strings and comments,
        // where any character reads alike; the parser sees ASCII only, so
        // its character tables (undefined for much beyond ASCII) are never
        // asked. The keys and values read from the result are ASCII.
        std::string ascii(text);
        for (char& c : ascii)
            if (static_cast<unsigned char>(c) >= 0x80) c = 'x';
        return Parsed{toml::parse(ascii)};
    } catch (const toml::parse_error& e) {
        return fail("is not valid TOML (line " + std::to_string(e.source().begin.line) + ", column " +
                    std::to_string(e.source().begin.column) + ")");
    }
}

const toml::table* server_table(const toml::table& root, TablePlace place, bool* not_a_table = nullptr) {
    const toml::node* servers = root.get(place.servers);
    if (!servers || !servers->is_table()) return nullptr;
    const toml::node* table = servers->as_table()->get(place.name);
    if (!table) return nullptr;
    if (!table->is_table()) {
        if (not_a_table) *not_a_table = true;
        return nullptr;
    }
    return table->as_table();
}

std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// The table's own section: its header line and the key lines up to the
// last one before the next header (comments after it stay with what
// follows). nullopt when there is no plain header for it.
struct Section {
    size_t header = 0;  // index of the header line
    size_t last = 0;    // index of the last line that belongs to the table
    bool sub_tables = false;
};

std::optional<Section> find_section(const std::vector<Line>& lines, TablePlace place) {
    const std::vector<std::string> want{std::string(place.servers), std::string(place.name)};
    std::optional<Section> found;
    bool sub_tables = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto& l = lines[i];
        if (l.kind != Line::Kind::header && l.kind != Line::Kind::array_header) continue;
        if (l.key.size() > 2 && l.key[0] == want[0] && l.key[1] == want[1]) sub_tables = true;
        if (l.kind != Line::Kind::header || l.key != want) continue;
        Section s{i, i, false};
        for (size_t j = i + 1; j < lines.size(); ++j) {
            if (lines[j].kind == Line::Kind::header || lines[j].kind == Line::Kind::array_header) break;
            if (lines[j].kind == Line::Kind::content) s.last = j;
        }
        found = s;
    }
    if (found) found->sub_tables = sub_tables;
    return found;
}

const char* kUneditable =
    "defines the server in a form that cannot be edited safely (a dotted key, an inline table or tables of its own)";

}  // namespace

Found inspect(std::string_view text, TablePlace place, std::string_view url) {
    auto parsed = parse(text);
    if (!parsed) return {Found::State::unparsable, parsed.error()};
    bool not_table = false;
    const toml::table* table = server_table(parsed->root, place, &not_table);
    if (!table) {
        if (not_table) return {Found::State::different, "not a table"};
        return {};
    }
    const auto got = table->get_as<std::string>("url");
    if (table->size() == 1 && got && got->get() == url) return {Found::State::current, ""};
    std::ostringstream shown;
    shown << toml::json_formatter{*table};
    std::string detail = shown.str();
    for (auto& c : detail)
        if (c == '\n') c = ' ';
    return {Found::State::different, detail};
}

Result<Edited> upsert_table(std::string_view text, TablePlace place, std::string_view url) {
    auto parsed = parse(text);
    if (!parsed) return fail(parsed.error());
    const std::string_view nl = newline_of(text);
    const std::string url_line = "url = " + quoted(url);
    const auto lines = lines_of(text);
    bool not_table = false;
    const toml::table* table = server_table(parsed->root, place, &not_table);
    std::string out;
    if (!table && !not_table) {
        out = std::string(text);
        if (!out.empty()) out += nl;
        out += "[" + std::string(place.servers) + "." + std::string(place.name) + "]" + std::string(nl) + url_line +
               std::string(nl);
    } else {
        if (inspect(text, place, url).state == Found::State::current) return Edited{};
        auto section = find_section(lines, place);
        if (not_table || !section || section->sub_tables) return fail(kUneditable);
        const Line& header = lines[section->header];
        out = std::string(text);
        if (section->last == section->header) {
            std::string add = header.ends_with_break ? url_line + std::string(nl) : std::string(nl) + url_line;
            out.insert(header.end, add);
        } else {
            const Line& last = lines[section->last];
            out.replace(header.end, last.end - header.end, url_line + (last.ends_with_break ? std::string(nl) : ""));
        }
    }
    auto check = parse(out);
    if (!check || inspect(out, place, url).state != Found::State::current) return fail("could not be changed safely");
    return Edited{true, std::move(out)};
}

Result<Edited> remove_table(std::string_view text, TablePlace place, std::string_view url, bool* kept) {
    if (kept) *kept = false;
    auto parsed = parse(text);
    if (!parsed) return fail(parsed.error());
    bool not_table = false;
    const toml::table* table = server_table(parsed->root, place, &not_table);
    if (!table && !not_table) return Edited{};
    const auto lines = lines_of(text);
    auto section = find_section(lines, place);
    const auto got = table ? table->get_as<std::string>("url") : nullptr;
    if (not_table || !section || section->sub_tables || !got || got->get() != url) {
        if (kept) *kept = true;
        return Edited{};
    }
    const std::string_view nl = newline_of(text);
    const size_t begin = lines[section->header].begin;
    const size_t end = lines[section->last].end;
    std::string out(text);
    size_t cut_begin = begin;
    if (end == text.size()) {
        // The separator the append wrote before the table.
        if (text.substr(0, begin).ends_with(nl)) cut_begin -= nl.size();
    }
    out.erase(cut_begin, end - cut_begin);
    auto check = parse(out);
    if (!check || server_table(check->root, place)) return fail("could not be changed safely");
    const bool empty = out.find_first_not_of(" \t\r\n") == std::string::npos;
    return Edited{true, empty ? std::string() : out, empty};
}

}  // namespace orvyne::installer::toml_edit
