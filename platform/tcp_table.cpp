/*
 * Parses Linux's /proc/net/tcp and tcp6 text into rows and searches them for a socket, a listener,
 * or a listening port's process. find_tcp_socket first asks system_tcp_socket for an exact answer,
 * then falls back to reading whole tables through TableSearch. TableSearch keeps the first read
 * failure and reports it only when no table could be read. An IPv4 socket is looked for in the
 * IPv4 table, then in its mapped form in the IPv6 table. tcp_listener_process builds on
 * find_tcp_listener and leaves naming the holder to holder_process and process_name.
 */
#include "platform/tcp_table.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <utility>

namespace orvyne {

namespace {

// Family, port and all sixteen bytes must match, so an IPv4 end never equals its IPv6-mapped form.
bool same_address(const TcpAddress& a, const TcpAddress& b) {
    return a.v6 == b.v6 && a.port == b.port && a.bytes == b.bytes;
}

bool all_zero(const TcpAddress& a) {
    for (unsigned char b : a.bytes)
        if (b != 0) return false;
    return true;
}

// Splits off the next field of a table line (fields are separated by blanks).
std::string_view next_field(std::string_view& line) {
    // Leading blanks are skipped; with no field left the line becomes empty and an empty field
    // comes back, which the number parses then reject.
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    std::size_t end = line.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = line.size();
    std::string_view field = line.substr(start, end - start);
    // Only up to the field's end is removed, so the next call starts at the blanks after it.
    line.remove_prefix(end);
    return field;
}

template <class Number>
bool parse_number(std::string_view text, Number& value, int base) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // All of the text must be used: "1F" in base 16 gives 31, while "1G" fails; from_chars also
    // fails on a value too large for Number.
    return ec == std::errc() && end == text.data() + text.size();
}

// "0100007F:922D": each 32-bit word of the address as the machine holds it,
// in 8 hex digits, then ':' and the port. An IPv4 address has one word, an
// IPv6 one four.
bool parse_address(std::string_view text, TcpAddress& out) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view words = text.substr(0, colon);
    // 8 hex digits mean IPv4 and 32 mean IPv6; any other length rejects the row.
    if (words.size() != 8 && words.size() != 32) return false;
    out = TcpAddress{};
    out.v6 = words.size() == 32;
    for (std::size_t w = 0; w < words.size() / 8; ++w) {
        std::uint32_t value = 0;
        if (!parse_number(words.substr(8 * w, 8), value, 16)) return false;
        // Each word is copied in the machine's own order, undoing how the table printed it:
        // 0100007F read on a little-endian machine puts 127, 0, 0, 1 in the first four bytes.
        std::memcpy(&out.bytes[4 * w], &value, 4);
    }
    // The port is a plain hex number; "922D" is 37421.
    return parse_number(text.substr(colon + 1), out.port, 16);
}

// sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
std::optional<TcpTableRow> parse_row(std::string_view line) {
    // The first ten fields are taken; a short line leaves empty fields, and an empty state, uid or
    // inode rejects the row.
    std::string_view f[10];
    for (auto& field : f) field = next_field(line);
    TcpTableRow row;
    if (!parse_address(f[1], row.socket.local) || !parse_address(f[2], row.socket.remote)) return std::nullopt;
    // The state (field 3) is hexadecimal and the uid (field 7) is decimal.
    if (!parse_number(f[3], row.state, 16) || !parse_number(f[7], row.uid, 10)) return std::nullopt;
    // Field 9 is the inode, in decimal.
    if (!parse_number(f[9], row.inode, 10)) return std::nullopt;
    return row;
}

}  // namespace

// A listener's name has remote port 0 and all sixteen remote bytes zero.
bool names_listener(const TcpSocketId& s) { return s.remote.port == 0 && all_zero(s.remote); }

TcpAddress v4_mapped(const TcpAddress& a) {
    TcpAddress m;
    m.v6 = true;
    m.port = a.port;
    m.bytes[10] = 0xff;
    m.bytes[11] = 0xff;
    std::memcpy(&m.bytes[12], a.bytes.data(), 4);
    return m;
}

// A connection must match both ends exactly, and its state is not checked; a listener's name is
// matched against listening rows only.
std::optional<TcpTableRow> find_tcp_row(const std::vector<TcpTableRow>& rows, const TcpSocketId& s) {
    if (!names_listener(s)) {
        for (const auto& row : rows)
            if (same_address(row.socket.local, s.local) && same_address(row.socket.remote, s.remote)) return row;
        return std::nullopt;
    }
    TcpAddress wildcard = s.local;
    wildcard.bytes.fill(0);
    std::optional<TcpTableRow> on_wildcard;
    for (const auto& row : rows) {
        if (row.state != kTcpStateListen) continue;
        if (same_address(row.socket.local, s.local)) return row;
        // The first wildcard listener is kept, but the loop goes on, because a listener on the
        // exact address found later still wins.
        if (!on_wildcard && same_address(row.socket.local, wildcard)) on_wildcard = row;
    }
    return on_wildcard;
}

std::optional<TcpTableRow> find_listener_row(const std::vector<TcpTableRow>& rows, unsigned short port) {
    for (const auto& row : rows)
        if (row.state == kTcpStateListen && row.socket.local.port == port) return row;
    return std::nullopt;
}

std::vector<TcpTableRow> parse_proc_tcp_table(std::string_view text) {
    std::vector<TcpTableRow> rows;
    bool heading = true;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // When the last line has no newline, end is npos: substr takes the rest and the whole text
        // is consumed, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // The first line is the column heading and is skipped once; rows that fail to parse are
        // dropped without a failure.
        if (std::exchange(heading, false)) continue;
        if (auto row = parse_row(line)) rows.push_back(*row);
    }
    return rows;
}

std::optional<TcpTableRow> find_tcp_table_row(std::string_view text, const TcpSocketId& socket) {
    return find_tcp_row(parse_proc_tcp_table(text), socket);
}

namespace {

// The tables searched one after the other: one that cannot be read is
// passed over, and the search fails only when none could be read (a system
// without IPv6 has no IPv6 table).
class TableSearch {
public:
    // listeners is passed on to system_tcp_table, which then keeps only listening rows.
    explicit TableSearch(bool listeners) : listeners_(listeners) {}

    template <class Find>
    std::optional<TcpTableRow> in(bool v6, Find&& find) {
        auto rows = system_tcp_table(v6, listeners_);
        if (!rows) {
            // Only the first failure is kept, so the reported error comes from the first table
            // that could not be read.
            if (!error_) error_ = rows.error();
            return std::nullopt;
        }
        // Set even when the table has no matching row, so a missing table is not an error once
        // another table was read.
        read_any_ = true;
        return find(*rows);
    }

    Result<std::optional<TcpTableRow>> none() const {
        // With nothing found, this is a failure only when every table read failed; an empty table
        // or no match gives an empty answer.
        if (!read_any_ && error_) return fail(*error_);
        return std::optional<TcpTableRow>();
    }

private:
    bool listeners_;
    bool read_any_ = false;
    std::optional<std::string> error_;
};

}  // namespace

Result<std::optional<TcpTableRow>> find_tcp_socket(const TcpSocketId& socket) {
    // The exact netlink answer is used when present; an empty one (no netlink, or no match there)
    // still falls through to the tables.
    if (auto asked = system_tcp_socket(socket)) return asked;
    const bool listener = names_listener(socket);
    TableSearch search(listener);
    auto exactly = [](const TcpSocketId& id) {
        // The inner lambda keeps a reference to id, which is socket or mapped and outlives every
        // search in this function.
        return [&id](const std::vector<TcpTableRow>& rows) { return find_tcp_row(rows, id); };
    };
    if (socket.local.v6) {
        // An IPv6 socket is searched for in the IPv6 table only.
        if (auto row = search.in(true, exactly(socket))) return row;
        return search.none();
    }
    if (auto row = search.in(false, exactly(socket))) return row;
    // A dual-stack socket's IPv4 connection is listed with mapped addresses.
    const TcpSocketId mapped{v4_mapped(socket.local), listener ? TcpAddress{true, {}, 0} : v4_mapped(socket.remote)};
    if (auto row = search.in(true, exactly(mapped))) return row;
    return search.none();
}

Result<std::optional<TcpTableRow>> find_tcp_listener(unsigned short port) {
    // Listening rows only, with the IPv4 table searched before the IPv6 one.
    TableSearch search(true);
    auto on_port = [port](const std::vector<TcpTableRow>& rows) { return find_listener_row(rows, port); };
    for (bool v6 : {false, true})
        if (auto row = search.in(v6, on_port)) return row;
    return search.none();
}

Result<std::optional<ProcessInfo>> tcp_listener_process(unsigned short port) {
    auto row = find_tcp_listener(port);
    if (!row) return fail(row.error());
    // No listener on the port gives an empty optional, not a failure.
    if (!*row) return std::optional<ProcessInfo>();
    ProcessInfo info;
    info.pid = holder_process(**row);
    // A name is looked up only when holder_process found a pid; otherwise the name keeps its
    // default.
    if (info.pid) info.name = process_name(*info.pid);
    return std::optional<ProcessInfo>(std::move(info));
}

}  // namespace orvyne
