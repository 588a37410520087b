// Reads one client file the way the writers do and says whether it holds the
// installer's entry as the installer writes it. Only reads.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "installer/discovery/client_info.h"
#include "platform/platform.h"

namespace orvyne::installer {

struct EntryCheck {
    enum class State {
        current,     // the entry as the installer writes it (members it does not write are left to the client)
        different,   // an entry of ours that differs: `detail` says how
        absent,      // no entry, or no file at all
        unreadable,  // the file is there but cannot be read
        unparsable,  // read, but not a document the writers would change
    };
    State state = State::absent;
    bool file_exists = false;
    std::string detail;     // different: the difference; unreadable, unparsable: the reason
    nlohmann::json found;   // different: the entry as found
};

EntryCheck check_file_entry(Platform& p, const std::string& path, const EntryShape& shape);

// How `found` differs from `wanted`, member by member, in words; empty when
// every member of `wanted` is in `found` with the same value ("entry points
// to http://localhost:37421/mcp", "\"disabled\" is true, not false").
std::string entry_difference(const nlohmann::json& found, const nlohmann::json& wanted);

}  // namespace orvyne::installer
