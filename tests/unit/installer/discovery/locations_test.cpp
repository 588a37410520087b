/*
 * Tests the discovery path helpers against a FakePlatform: the home lookup, the roaming and local
 * application-data folders with their fallback below home, the service folder built on roaming,
 * per-client probe and configuration paths, the client folders that the environment can override,
 * and the search for the packaged app's folder under Packages. Most tests build their own
 * FakePlatform and set its fields (home, sep, environment, listing) before the call under test.
 * The MsixSearch fixture instead points LOCALAPPDATA at a temporary folder in SetUp. Every
 * fallible helper returns a value that is truthy on success and carries error() text on failure.
 */
#include <gtest/gtest.h>

#include "installer/discovery/locations.h"
#include "support/client_paths.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace orvyne::installer {
namespace {

using test::FakePlatform;
using test::TempDir;

TEST(BaseFolders, HomeComesFromThePlatformOnly) {
    FakePlatform p;
    p.set_env("HOME", "/elsewhere");
    p.home = "/home/u";
    EXPECT_EQ(*home_directory(p), "/home/u");
    p.home.reset();
    auto r = home_directory(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "could not determine home directory");
}

TEST(BaseFolders, VariableUsedUnchangedElseHomeFallback) {
    // A value whose state is set is returned exactly as stored, even when it is relative, has a
    // trailing slash or names nothing, and even with no home. An absent value (nullopt) or a
    // garbled one falls back to home plus AppData/Roaming or AppData/Local. That fallback fails
    // when there is no home.
    struct Case {
        const char* name;
        std::optional<EnvValue> value;  // nullopt: unset
        bool has_home;
        char sep;
        const char* want;  // nullptr: fails for want of a home folder
    };
    // A value present in the environment but marked not_unicode; every case using it falls back
    // exactly as an unset variable does.
    const EnvValue garbled{EnvState::not_unicode, {}};
    for (auto c : {
             Case{"APPDATA", EnvValue{EnvState::set, "/no/such/place"}, false, '/', "/no/such/place"},
             Case{"APPDATA", EnvValue{EnvState::set, "relative/./x/"}, true, '/', "relative/./x/"},
             Case{"APPDATA", std::nullopt, true, '/', "/home/u/AppData/Roaming"},
             Case{"APPDATA", garbled, true, '/', "/home/u/AppData/Roaming"},
             Case{"APPDATA", std::nullopt, false, '/', nullptr},
             Case{"APPDATA", garbled, false, '/', nullptr},
             Case{"LOCALAPPDATA", EnvValue{EnvState::set, "D:\\Local"}, false, '\\', "D:\\Local"},
             Case{"LOCALAPPDATA", std::nullopt, true, '\\', "C:\\Users\\u\\AppData\\Local"},
             Case{"LOCALAPPDATA", garbled, true, '/', "/home/u/AppData/Local"},
             Case{"LOCALAPPDATA", std::nullopt, false, '/', nullptr},
         }) {
        FakePlatform p;
        p.sep = c.sep;
        if (c.has_home) p.home = c.sep == '\\' ? "C:\\Users\\u\\" : "/home/u";
        if (c.value) p.environment[c.name] = *c.value;
        // One loop covers both helpers; the case name picks roaming_app_data for APPDATA and
        // local_app_data for everything else.
        auto r = std::string(c.name) == "APPDATA" ? roaming_app_data(p) : local_app_data(p);
        SCOPED_TRACE(std::string(c.name) + " -> " + (c.want ? c.want : "failure"));
        if (c.want) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, c.want);
        } else {
            // With no home and no usable variable the helper must fail rather than return a
            // relative fallback.
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), "could not determine home directory");
        }
        // The home folder is asked for only when the fallback is needed.
        EXPECT_EQ(p.home_calls, c.value && c.value->state == EnvState::set ? 0 : 1);
    }
}

// Nothing is cached between calls. The first result falls back to home, and setting APPDATA
// changes the very next result. service_folder and service_executable_path are built on the
// current roaming folder: roaming/Orvyne, then service_executable_name(p) below it.
TEST(BaseFolders, WorkedOutAfreshAtEveryCall) {
    FakePlatform p;
    p.home = "/home/u";
    EXPECT_EQ(*roaming_app_data(p), "/home/u/AppData/Roaming");
    p.set_env("APPDATA", "/roam");
    EXPECT_EQ(*roaming_app_data(p), "/roam");
    EXPECT_EQ(*service_folder(p), "/roam/Orvyne");
    EXPECT_EQ(*service_executable_path(p), std::string("/roam/Orvyne/") + service_executable_name(p));
}

// client_probe_path and client_config_path are pure functions of id, home, roaming folder and
// separator. The probe is the folder looked for, and the config path is the file written. Some
// clients sit below home and others below roaming.
TEST(ClientLocations, ProbeAndConfigurationPaths) {
    struct Case { const char* id; const char* probe; const char* config; };
    const std::string home = "C:\\Users\\u";
    // The roaming folder is given with a trailing backslash, and results such as "...Roaming\\Zed"
    // still show a single separator at the join.
    const std::string roaming = "C:\\Users\\u\\AppData\\Roaming\\";
    for (auto c : {
             Case{"claude-code", "C:\\Users\\u\\.claude", "C:\\Users\\u\\.claude\\settings.json"},
             Case{"claude-desktop", "C:\\Users\\u\\AppData\\Roaming\\Claude",
                  "C:\\Users\\u\\AppData\\Roaming\\Claude\\claude_desktop_config.json"},
             Case{"cursor", "C:\\Users\\u\\.cursor", "C:\\Users\\u\\.cursor\\mcp.json"},
             Case{"windsurf", "C:\\Users\\u\\.codeium\\windsurf", "C:\\Users\\u\\.codeium\\windsurf\\mcp_config.json"},
             Case{"cline", "C:\\Users\\u\\AppData\\Roaming\\Code\\User\\globalStorage\\saoudrizwan.claude-dev",
                  "C:\\Users\\u\\AppData\\Roaming\\Code\\User\\globalStorage\\saoudrizwan.claude-dev\\settings\\"
                  "cline_mcp_settings.json"},
             Case{"roo-code", "C:\\Users\\u\\AppData\\Roaming\\Code\\User\\globalStorage\\rooveterinaryinc.roo-cline",
                  "C:\\Users\\u\\AppData\\Roaming\\Code\\User\\globalStorage\\rooveterinaryinc.roo-cline\\settings\\"
                  "mcp_settings.json"},
             Case{"continue", "C:\\Users\\u\\.continue", "C:\\Users\\u\\.continue\\mcpServers\\orvyne.json"},
             Case{"vscode", "C:\\Users\\u\\AppData\\Roaming\\Code\\User",
                  "C:\\Users\\u\\AppData\\Roaming\\Code\\User\\mcp.json"},
             Case{"copilot-cli", "C:\\Users\\u\\.copilot", "C:\\Users\\u\\.copilot\\mcp-config.json"},
             Case{"gemini-cli", "C:\\Users\\u\\.gemini", "C:\\Users\\u\\.gemini\\settings.json"},
             Case{"qwen-code", "C:\\Users\\u\\.qwen", "C:\\Users\\u\\.qwen\\settings.json"},
             Case{"codex", "C:\\Users\\u\\.codex", "C:\\Users\\u\\.codex\\config.toml"},
             Case{"opencode", "C:\\Users\\u\\.config\\opencode", "C:\\Users\\u\\.config\\opencode\\opencode.json"},
             Case{"zed", "C:\\Users\\u\\AppData\\Roaming\\Zed", "C:\\Users\\u\\AppData\\Roaming\\Zed\\settings.json"},
             Case{"lm-studio", "C:\\Users\\u\\.lmstudio", "C:\\Users\\u\\.lmstudio\\mcp.json"},
         }) {
        EXPECT_EQ(client_probe_path(c.id, home, roaming, '\\'), c.probe);
        EXPECT_EQ(client_config_path(c.id, home, roaming, '\\'), c.config);
    }
    // Ids match exactly and case-sensitively: "Cursor" and "vs-code" are not known ids and give
    // nullopt rather than an error.
    EXPECT_EQ(client_probe_path("Cursor", home, roaming, '\\'), std::nullopt);
    EXPECT_EQ(client_config_path("vs-code", home, roaming, '\\'), std::nullopt);
    // With '/' the same relative layout is joined with forward slashes, and the roaming argument
    // is not used for this client.
    EXPECT_EQ(client_config_path("cursor", "/home/u", "/r", '/'), "/home/u/.cursor/mcp.json");
    // Off Windows Zed's folder is lower-case.
    EXPECT_EQ(client_config_path("zed", "/home/u", "/home/u/.config", '/'), "/home/u/.config/zed/settings.json");
}

// client_folders fills each folder from its variable when it is set and non-empty, otherwise from
// home: config_home from XDG_CONFIG_HOME or /h/.config, codex_home from CODEX_HOME or /h/.codex.
// cline_data comes from CLINE_DATA_DIR, else CLINE_DIR plus /data, else cline_home plus /data.
TEST(ClientLocations, EnvironmentFolders) {
    FakePlatform p;
    auto f = client_folders(p, "/h", "/r");
    EXPECT_EQ(f.config_home, "/h/.config");
    EXPECT_EQ(f.codex_home, "/h/.codex");
    EXPECT_EQ(f.cline_home, "/h/.cline");
    EXPECT_EQ(f.cline_data, "/h/.cline/data");
    p.set_env("XDG_CONFIG_HOME", "/x");
    p.set_env("CODEX_HOME", "/c");
    p.set_env("CLINE_DIR", "/cl");
    f = client_folders(p, "/h", "/r");
    EXPECT_EQ(f.config_home, "/x");
    EXPECT_EQ(f.codex_home, "/c");
    EXPECT_EQ(f.cline_data, "/cl/data");
    // CLINE_DATA_DIR outranks CLINE_DIR, giving "/d" instead of "/cl/data", and the empty
    // CODEX_HOME set next counts as unset.
    p.set_env("CLINE_DATA_DIR", "/d");
    p.set_env("CODEX_HOME", "");
    f = client_folders(p, "/h", "/r");
    EXPECT_EQ(f.cline_data, "/d");
    EXPECT_EQ(f.codex_home, "/h/.codex");  // empty: unset
}

// Pointing LOCALAPPDATA at <tmp>/Local means Packages is looked for below a real temporary folder.
// found() builds the expected result: the matching package folder plus LocalCache/Roaming/Claude.
class MsixSearch : public ::testing::Test {
protected:
    TempDir t;
    FakePlatform p;
    void SetUp() override { p.set_env("LOCALAPPDATA", t / "Local"); }
    std::string packages() const { return t / "Local/Packages"; }
    std::string found(const std::string& name) const {
        return packages() + "/" + name + "/LocalCache/Roaming/Claude";
    }
};

// A listed name matches only when it begins with exactly "Claude_" (case-sensitive, underscore
// required, anything or nothing after). The first match in listing order wins, not the smallest
// name: "Claude_b" listed before "Claude_a" is returned. "Claude", "ClaudeApp", "claude_x",
// "CLAUDE_x" and "Claud_" never match.
TEST_F(MsixSearch, FirstMatchingNameInListingOrderWins) {
    struct Case { std::vector<std::string> names; std::optional<std::string> match; };
    for (const auto& c : std::vector<Case>{
             {{"Microsoft.Edge", "Claude_b", "Claude_a"}, "Claude_b"},
             {{"Claude_a", "Claude_b"}, "Claude_a"},
             {{"Claude", "ClaudeApp", "claude_x", "CLAUDE_x", "Claude_"}, "Claude_"},
             {{"Claude", "ClaudeApp", "claude_x", "Claud_"}, std::nullopt},
             {{"Claude_\xFF", "Claude_pzs8sxrjxfjjc"}, "Claude_pzs8sxrjxfjjc"},  // not Unicode: skipped
             {{}, std::nullopt},
         }) {
        // The fixture's platform is reused, so each case replaces the whole listing before
        // searching.
        p.listing = c.names;
        auto r = find_claude_msix_folder(p);
        if (c.match) EXPECT_EQ(r, found(*c.match));
        else EXPECT_EQ(r, std::nullopt);
    }
}

// p.listing is left unset here, so the search reads the temporary folder itself.
TEST_F(MsixSearch, RealFolderPlainFileAndMissingFolders) {
    EXPECT_EQ(find_claude_msix_folder(p), std::nullopt);  // no Packages folder: no error
    t.mkdir("Local/Packages/Other");
    EXPECT_EQ(find_claude_msix_folder(p), std::nullopt);
    // A plain file with the right name counts; what lies below is not checked.
    t.write("Local/Packages/Claude_file", "");
    EXPECT_EQ(find_claude_msix_folder(p), found("Claude_file"));
    // A file named Packages2 stands where a folder is expected; pointing LOCALAPPDATA at it makes
    // Packages unreachable, and the search answers nullopt instead of failing.
    t.write("Local/Packages2", "");
    p.set_env("LOCALAPPDATA", t / "Local/Packages2");  // Packages below a file
    EXPECT_EQ(find_claude_msix_folder(p), std::nullopt);
}

// Without LOCALAPPDATA the search looks in home/AppData/Local/Packages; without a home either it
// gives nullopt rather than an error.
TEST(MsixSearchFallback, LocalFolderBelowHomeAndNothingWithoutHome) {
    FakePlatform p;
    p.listing = std::vector<std::string>{"Claude_x"};
    p.home = "/home/u";
    EXPECT_EQ(find_claude_msix_folder(p), "/home/u/AppData/Local/Packages/Claude_x/LocalCache/Roaming/Claude");
    p.home.reset();
    EXPECT_EQ(find_claude_msix_folder(p), std::nullopt);
}

}  // namespace
}  // namespace orvyne::installer
