// A message's text prepared as a data set, three ways that must agree: fed
// in pieces (the first input byte picks their size), fed whole, and fed
// after its objects were rewritten with one member per name. Every prepared
// view must be well-formed JSON that names no member twice.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_unique_members.h"
#include "service/extension/data_snapshot.h"

namespace {

using orvyne::service::DataSnapshot;
using orvyne::service::SnapshotBuilder;

std::optional<DataSnapshot> prepare(std::string_view text, std::size_t step) {
    SnapshotBuilder builder(text.size());
    for (std::size_t at = 0; at < text.size(); at += step)
        if (!builder.feed(text.substr(at, step))) return std::nullopt;
    if (!builder.finish()) return std::nullopt;
    return builder.take();
}

// Everything a tool can answer from, as one list of texts.
std::vector<std::string> views(const DataSnapshot& s) {
    std::vector<std::string> out = {std::string(s.tree_view(true)), std::string(s.tree_view(false)),
                                    std::string(s.library_summaries()), std::string(s.global_notes()),
                                    std::to_string(s.window_count()) + " " + std::to_string(s.top_level_count())};
    for (const char* query : {"", "a"}) {
        std::string found = "[";
        auto count = s.search(query, true, [&](std::string_view tab, std::string_view end) {
            if (found.size() > 1) found.push_back(',');
            found.append(tab).append(end);
        });
        out.push_back(count ? found + "]" : "failed: " + count.error());
    }
    for (const char* id : {"a", "l"})
        if (auto library = s.library(id)) out.emplace_back(*library);
    return out;
}

void check_view(const std::string& prepared) {
    if (prepared.rfind("failed: ", 0) == 0 || prepared.find_first_not_of("0123456789 ") == std::string::npos) return;
    // Prepared bytes are JSON text escaped to go inside a string.
    const auto plain = nlohmann::json::parse("\"" + prepared + "\"", nullptr, false);
    if (!plain.is_string()) __builtin_trap();
    const auto& text = plain.get_ref<const std::string&>();
    auto unique = orvyne::with_unique_members(text);
    if (!unique || *unique != text) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t step = 1 + bytes[0] % 64;
    const std::string_view text(reinterpret_cast<const char*>(bytes) + 1, size - 1);

    const auto pieces = prepare(text, step);
    const auto whole = prepare(text, text.size() + 1);
    if (pieces.has_value() != whole.has_value()) __builtin_trap();
    if (!pieces) return 0;
    const auto seen = views(*pieces);
    if (seen != views(*whole)) __builtin_trap();
    for (const auto& v : seen) check_view(v);

    auto unique = orvyne::with_unique_members(text);
    if (!unique) __builtin_trap();
    const auto again = prepare(*unique, step);
    if (!again || views(*again) != seen) __builtin_trap();
    return 0;
}
