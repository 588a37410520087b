// The tools' answers as the service assembled them before answers were
// prepared: a DOM walk per call, dumped. The reference that the prepared
// answers must equal byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvyne::service::tools::reference {

using ojson = nlohmann::ordered_json;

struct Entry {
    ojson tree = ojson::array();
    ojson libraries = ojson::array();
    ojson globalNotes = ojson::array();
    std::int64_t updatedAt = 0;
    std::string browserId;
    std::string browserBrand;
};

// Entries from a data value, as the cache took them: a tree or libraries that
// are no array as empty; global notes as given unless missing or empty.
Entry entry_from(const ojson& data, std::int64_t updatedAt, std::string browserId, std::string browserBrand);

// The answer to a call of `tool` with arguments that passed the schema check:
// {isError, text}.
std::pair<bool, std::string> call(const std::vector<Entry>& cache, const std::string& tool, const ojson& arguments);

}  // namespace orvyne::service::tools::reference
