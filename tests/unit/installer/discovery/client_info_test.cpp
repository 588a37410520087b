/*
 * Tests the catalogue of supported clients and the JSON form of client information. The catalogue
 * fixes the ids, their order, their labels and the single note, while client_display_name maps
 * only exact catalogue ids to their short names. to_json writes each entry as a compact object
 * with the members id, label, detected and note in that order, with a null note, and writes lists
 * as compact arrays.
 */
#include <gtest/gtest.h>

#include "installer/discovery/client_info.h"

namespace orvyne::installer {
namespace {

TEST(ClientCatalogue, FifteenClientsInFixedOrder) {
    std::vector<std::string> ids;
    for (const auto& e : client_catalogue()) {
        ids.emplace_back(e.id);
        // Ids are lower-case ASCII, 3 to 14 bytes.
        EXPECT_GE(e.id.size(), 3u) << e.id;
        EXPECT_LE(e.id.size(), 14u) << e.id;
        // Only lowercase ASCII letters and hyphens are allowed in an id.
        EXPECT_EQ(e.id.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string_view::npos) << e.id;
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"claude-code", "claude-desktop", "cursor", "windsurf", "cline", "roo-code",
                                             "continue", "vscode", "copilot-cli", "gemini-cli", "qwen-code", "codex",
                                             "opencode", "zed", "lm-studio"}));
}

// The lookup is exact: a different case, a trailing space or an unknown id returns the text
// unchanged, and an empty string stays empty.
TEST(ClientDisplayName, ShortNamesForCatalogueIdsAndAnyOtherTextUnchanged) {
    struct Case { const char* id; const char* want; };
    for (auto c : {Case{"claude-code", "Claude Code"}, Case{"claude-desktop", "Claude Desktop"},
                   Case{"cursor", "Cursor"}, Case{"windsurf", "Windsurf"}, Case{"cline", "Cline"},
                   Case{"roo-code", "Roo Code"}, Case{"continue", "Continue.dev"}, Case{"Cursor", "Cursor"},
                   Case{"cursor ", "cursor "}, Case{"vs-code", "vs-code"}, Case{"", ""}}) {
        EXPECT_EQ(client_display_name(c.id), c.want) << '"' << c.id << '"';
    }
}

TEST(ClientCatalogue, LabelsDifferFromDisplayNamesOnlyForTheVsCodeExtensions) {
    for (const auto& e : client_catalogue()) {
        // Only the two VS Code extensions have a label that differs from their display name.
        if (e.id == "cline") EXPECT_EQ(e.label, "Cline (VS Code extension)");
        else if (e.id == "roo-code") EXPECT_EQ(e.label, "Roo Code (VS Code extension)");
        else EXPECT_EQ(e.label, e.display_name) << e.id;
        // continue is the only entry with a note.
        EXPECT_EQ(e.note.has_value(), e.id == "continue") << e.id;
    }
}

TEST(ClientInfoJson, CompactWithFourMembersInOrderAndNullNote) {
    EXPECT_EQ(to_json(ClientInfo{"cursor", "Cursor", true, std::nullopt}),
              R"({"id":"cursor","label":"Cursor","detected":true,"note":null})");
    EXPECT_EQ(to_json(ClientInfo{"continue", "Continue.dev", false, "HTTP transport requires Continue.dev v0.9.210+"}),
              R"({"id":"continue","label":"Continue.dev","detected":false,"note":"HTTP transport requires Continue.dev v0.9.210+"})");
    // Standard escaping; the slash and non-ASCII text stay as they are.
    EXPECT_EQ(to_json(ClientInfo{"a\"b", "x/y \xC3\xA9\n", false, std::nullopt}),
              "{\"id\":\"a\\\"b\",\"label\":\"x/y \xC3\xA9\\n\",\"detected\":false,\"note\":null}");
}

TEST(ClientInfoJson, ListIsACompactArray) {
    // An empty list is written as "[]" with no whitespace.
    EXPECT_EQ(to_json(std::vector<ClientInfo>{}), "[]");
    EXPECT_EQ(to_json(std::vector<ClientInfo>{{"cursor", "Cursor", true, std::nullopt},
                                              {"windsurf", "Windsurf", false, std::nullopt}}),
              R"([{"id":"cursor","label":"Cursor","detected":true,"note":null},)"
              R"({"id":"windsurf","label":"Windsurf","detected":false,"note":null}])");
}

}  // namespace
}  // namespace orvyne::installer
