#include <filesystem>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "installer/discovery/client_info.h"
#include "installer/install/config_writers.h"
#include "installer/install/config_writers_fixture.h"
#include "support/fake_platform.h"
#include "support/temp_dir.h"

namespace orvyne::installer {
namespace {

using nlohmann::json;
using test::FakePlatform;
using test::TempDir;

// The VS Code extensions need the transport named; they differ in its name.
std::string extension_entry(const std::string& type) {
    return R"({
  "mcpServers": {
    "orvyne": {
      "autoApprove": [],
      "disabled": false,
      "type": ")" + type + R"(",
      "url": "http://127.0.0.1:37421/mcp"
    }
  }
}
)";
}
const std::string kClineNineLines = extension_entry("streamableHttp");

const std::string kTypedHttp = R"({
  "mcpServers": {
    "orvyne": {
      "type": "http",
      "url": "http://127.0.0.1:37421/mcp"
    }
  }
}
)";

std::string claude_desktop_bytes(const std::string& exe) {
    return "{\n"
           "  \"mcpServers\": {\n"
           "    \"orvyne\": {\n"
           "      \"args\": [\n"
           "        \"--stdio-mcp\",\n"
           "        \"http://127.0.0.1:37421/mcp\"\n"
           "      ],\n"
           "      \"command\": " + json(exe).dump() + "\n"
           "    }\n"
           "  }\n"
           "}\n";
}

// The file a client without one gets: our entry's members (at six spaces)
// in the container.
std::string fresh_file(const std::string& container, const std::string& members) {
    return "{\n  \"" + container + "\": {\n    \"orvyne\": {\n      " + members + "\n    }\n  }\n}\n";
}
const std::string kHttpUrl = R"("httpUrl": "http://127.0.0.1:37421/mcp")";
const std::string kPlainUrl = R"("url": "http://127.0.0.1:37421/mcp")";

// Every file a client reads gets the entry in the shape that client
// connects with.
TEST_F(ConfigWriters, MissingFileAndFoldersGiveExactlyTheEntry) {
    struct File { std::string path; std::string bytes; };
    struct Case { const char* id; std::vector<File> files; };
    const std::vector<Case> cases{
        {"claude-code", {{"home/.claude/settings.json", kTypedHttp}, {"home/.claude.json", kTypedHttp}}},
        {"claude-desktop", {{"roaming/Claude/claude_desktop_config.json", claude_desktop_bytes(service_exe())}}},
        {"cursor", {{"home/.cursor/mcp.json", kUrlOnly}}},
        {"windsurf", {{"home/.codeium/windsurf/mcp_config.json", R"({
  "mcpServers": {
    "orvyne": {
      "serverUrl": "http://127.0.0.1:37421/mcp",
      "url": "http://127.0.0.1:37421/mcp"
    }
  }
}
)"}}},
        {"cline",
         {{"roaming/Code/User/globalStorage/saoudrizwan.claude-dev/settings/cline_mcp_settings.json",
           extension_entry("streamableHttp")}}},
        {"roo-code",
         {{"roaming/Code/User/globalStorage/rooveterinaryinc.roo-cline/settings/mcp_settings.json",
           extension_entry("streamable-http")}}},
        {"continue", {{"home/.continue/mcpServers/orvyne.json", kTypedHttp}}},
        {"vscode", {{"roaming/Code/User/mcp.json", fresh_file("servers", R"("type": "http",
      "url": "http://127.0.0.1:37421/mcp")")}}},
        {"copilot-cli", {{"home/.copilot/mcp-config.json", fresh_file("mcpServers", R"("type": "http",
      "url": "http://127.0.0.1:37421/mcp",
      "tools": ["*"])")}}},
        {"gemini-cli", {{"home/.gemini/settings.json", fresh_file("mcpServers", kHttpUrl)}}},
        {"qwen-code", {{"home/.qwen/settings.json", fresh_file("mcpServers", kHttpUrl)}}},
        {"codex", {{"home/.codex/config.toml", "[mcp_servers.orvyne]\nurl = \"http://127.0.0.1:37421/mcp\"\n"}}},
        {"opencode", {{"home/.config/opencode/opencode.json", fresh_file("mcp", R"("type": "remote",
      "url": "http://127.0.0.1:37421/mcp",
      "enabled": true)")}}},
        {"zed", {{"roaming/zed/settings.json", fresh_file("context_servers", kPlainUrl)}}},
        {"lm-studio", {{"home/.lmstudio/mcp.json", fresh_file("mcpServers", kPlainUrl)}}},
    };
    size_t files = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto r = write(c.id);
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->empty());
        for (const auto& f : c.files) EXPECT_EQ(TempDir::read(t / f.path), f.bytes) << f.path;
        // A second run changes nothing.
        ASSERT_TRUE(write(c.id));
        for (const auto& f : c.files) EXPECT_EQ(TempDir::read(t / f.path), f.bytes) << f.path;
        files += c.files.size();
    }
    EXPECT_EQ(all_files().size(), files);  // no temporary files left behind
}

// Each file of a client is needed: one that cannot be written fails the
// client, naming the file's problem, while the others are still written.
TEST_F(ConfigWriters, EveryFileOfAClientMustTakeTheEntry) {
    struct Case { const char* id; std::string broken; std::string written; };
    for (const auto& c : std::vector<Case>{
             {"claude-code", "home/.claude.json", "home/.claude/settings.json"},
             {"claude-code", "home/.claude/settings.json", "home/.claude.json"},
             {"cline", "home/.cline/data/settings/cline_mcp_settings.json",
              "roaming/Code/User/globalStorage/saoudrizwan.claude-dev/settings/cline_mcp_settings.json"},
             {"cline", "roaming/Code/User/globalStorage/saoudrizwan.claude-dev/settings/cline_mcp_settings.json",
              "home/.cline/data/settings/cline_mcp_settings.json"},
         }) {
        SCOPED_TRACE(c.broken);
        TempDir t2;
        FakePlatform q;
        q.home = t2.mkdir("home");
        t2.mkdir("home/.cline");
        t2.mkdir("roaming/Code/User/globalStorage/saoudrizwan.claude-dev");
        q.set_env("APPDATA", t2 / "roaming");
        q.write_errors[t2 / c.broken] = "Access is denied. (os error 5)";
        auto r = write_client_config(q, c.id, *q.home, t2 / "roaming");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Access is denied. (os error 5)");
        EXPECT_TRUE(std::filesystem::exists(t2 / c.written));
        EXPECT_FALSE(std::filesystem::exists(t2 / c.broken));
    }
}

TEST_F(ConfigWriters, EmptyOrNullFilesStartFromAnEmptyObject) {
    for (std::string before : {"", " \r\n\t\n", "\xEF\xBB\xBF", "null", " null\n", "\xEF\xBB\xBF{}"}) {
        t.write("home/.cursor/mcp.json", before);
        ASSERT_TRUE(write("cursor")) << before;
        EXPECT_EQ(TempDir::read(t / "home/.cursor/mcp.json"), kUrlOnly) << before;
    }
}

TEST_F(ConfigWriters, MergeKeepsEverythingElseAndSortsEveryObject) {
    t.write("home/.cursor/mcp.json", R"({"theme": "dark",
  "mcpServers": {"zeta": {"url": "z", "b": 1, "a": [{"y": 1, "x": 2}]}, "alpha": {"command": "a"}},
  "Zoo": true, "nested": {"b": 1e2, "a": "\u00fc/\u00e9 \/ \"q\" \\ \t \u0001", "c": {}, "d": []},
  "dup": 1, "dup": 2}
)");
    ASSERT_TRUE(write("cursor"));
    EXPECT_EQ(TempDir::read(t / "home/.cursor/mcp.json"), "{\n"
              "  \"Zoo\": true,\n"
              "  \"dup\": 2,\n"
              "  \"mcpServers\": {\n"
              "    \"alpha\": {\n"
              "      \"command\": \"a\"\n"
              "    },\n"
              "    \"orvyne\": {\n"
              "      \"url\": \"http://127.0.0.1:37421/mcp\"\n"
              "    },\n"
              "    \"zeta\": {\n"
              "      \"a\": [\n"
              "        {\n"
              "          \"x\": 2,\n"
              "          \"y\": 1\n"
              "        }\n"
              "      ],\n"
              "      \"b\": 1,\n"
              "      \"url\": \"z\"\n"
              "    }\n"
              "  },\n"
              "  \"nested\": {\n"
              "    \"a\": \"\xC3\xBC/\xC3\xA9 / \\\"q\\\" \\\\ \\t \\u0001\",\n"
              "    \"b\": 100.0,\n"
              "    \"c\": {},\n"
              "    \"d\": []\n"
              "  },\n"
              "  \"theme\": \"dark\"\n"
              "}\n");
}

TEST_F(ConfigWriters, EarlierEntryIsReplacedWhole) {
    const std::string file = "roaming/Code/User/globalStorage/saoudrizwan.claude-dev/settings/cline_mcp_settings.json";
    t.write(file, R"({"mcpServers": {"orvyne": {"disabled": true, "headers": {"X": "y"}, "url": "http://old"}}})");
    ASSERT_TRUE(write("cline"));
    EXPECT_EQ(TempDir::read(t / file), kClineNineLines);
}

TEST_F(ConfigWriters, ServersMemberOfAnotherTypeIsReplaced) {
    for (std::string servers : {"[1, 2]", "\"text\"", "3", "true", "null"}) {
        t.write("home/.cursor/mcp.json", R"({"a": 1, "mcpServers": )" + servers + "}");
        ASSERT_TRUE(write("cursor")) << servers;
        EXPECT_EQ(TempDir::read(t / "home/.cursor/mcp.json"), "{\n  \"a\": 1,\n" + kUrlOnly.substr(2)) << servers;
    }
}

// Continue loads the block file in every mode, so an element of ours in
// config.json would give it every tool twice: install takes the old one out
// (same match as before: the transport's URL, byte for byte) and writes
// nothing else there.
class ContinueWriter : public ConfigWriters {
protected:
    std::string file() const { return t / "home/.continue/config.json"; }
    Result<std::vector<std::string>> run(const std::string& before) {
        t.write("home/.continue/config.json", before);
        return write("continue");
    }
};

TEST_F(ContinueWriter, OurOldElementGoesAndLookAlikesStay) {
    auto r = run(R"({"models": [], "experimental": {"other": 1, "modelContextProtocolServers": [
        {"name": "a", "transport": {"type": "stdio", "command": "x"}},
        {"transport": {"type": "streamableHttp", "url": "http://127.0.0.1:37421/mcp"}},
        {"transport": {"type": "sse", "url": "http://127.0.0.1:37421/mcp", "extra": 1}},
        {"transport": {"url": "http://127.0.0.1:37421/mcp/"}},
        {"transport": {"url": "http://localhost:37421/mcp"}},
        {"transport": {"url": "HTTP://127.0.0.1:37421/MCP"}},
        "http://127.0.0.1:37421/mcp",
        {"transport": "http://127.0.0.1:37421/mcp"},
        {"url": "http://127.0.0.1:37421/mcp"},
        {"name": "b"}]}})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(json::parse(TempDir::read(file())), json::parse(R"({"models": [], "experimental": {"other": 1,
        "modelContextProtocolServers": [
        {"name": "a", "transport": {"type": "stdio", "command": "x"}},
        {"transport": {"url": "http://127.0.0.1:37421/mcp/"}},
        {"transport": {"url": "http://localhost:37421/mcp"}},
        {"transport": {"url": "HTTP://127.0.0.1:37421/MCP"}},
        "http://127.0.0.1:37421/mcp",
        {"transport": "http://127.0.0.1:37421/mcp"},
        {"url": "http://127.0.0.1:37421/mcp"},
        {"name": "b"}]}})"));
    EXPECT_EQ(TempDir::read(t / "home/.continue/mcpServers/orvyne.json"), kTypedHttp);
}

TEST_F(ContinueWriter, AConfigWithoutOurElementIsNotTouched) {
    for (std::string before : {
             std::string(R"({ "models" : [ ], "experimental": {"modelContextProtocolServers": [{"name": "a"}]} })"),
             std::string("{\n  // comments are not JSON\n  \"models\": []\n}\n"),
             std::string(R"({"experimental": "on"})"),
             std::string("[]"),
         }) {
        SCOPED_TRACE(before);
        auto r = run(before);
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->empty());
        EXPECT_EQ(TempDir::read(file()), before);
    }
    // No config.json at all: none is made.
    std::filesystem::remove(file());
    ASSERT_TRUE(write("continue"));
    EXPECT_FALSE(std::filesystem::exists(file()));
}

// The block file configures the client whatever config.json holds; a
// config.json that may hold our element but cannot be cleaned is said.
TEST_F(ContinueWriter, AConfigThatCannotBeCleanedIsAWarning) {
    const std::string before =
        "{\n  // mine\n  \"experimental\": {\"modelContextProtocolServers\": [\n"
        "    {\"transport\": {\"url\": \"http://127.0.0.1:37421/mcp\"}}]}\n}\n";
    auto r = run(before);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, std::vector<std::string>{file() + " is not valid JSON (line 2, column 3); left unchanged"});
    EXPECT_EQ(TempDir::read(file()), before);
    EXPECT_EQ(TempDir::read(t / "home/.continue/mcpServers/orvyne.json"), kTypedHttp);
}

TEST_F(ConfigWriters, UnknownIdFailsAndTouchesNothing) {
    for (const char* id : {"vs-code", "Cursor", "cursor ", ""}) {
        auto r = write(id);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), std::string("Unknown client id: ") + id);
    }
    EXPECT_TRUE(all_files().empty());
}

// Claude Desktop: the traditional file and, when a packaged app is present,
// its file too; either success is enough.
TEST_F(ConfigWriters, ClaudeDesktopOutcomes) {
    const std::string trad_text = "Access is denied. (os error 5)";
    const std::string msix_text = "The process cannot access the file (os error 32)";
    struct Case {
        const char* name;
        bool trad_fails;
        bool packaged;
        bool msix_fails;
        std::optional<std::string> error;
        std::vector<std::string> warnings = {};
    };
    for (const auto& c : std::vector<Case>{
             {"both succeed", false, true, false, std::nullopt},
             {"traditional fails, packaged succeeds", true, true, false, std::nullopt},
             // The packaged app reads only its own copy: configured, but said.
             {"traditional succeeds, packaged fails", false, true, true, std::nullopt,
              {"packaged app: " + msix_text}},
             {"both fail", true, true, true, "traditional: " + trad_text + "; msix: " + msix_text},
             {"traditional fails, no packaged app", true, false, false, "traditional: " + trad_text},
             {"traditional succeeds, no packaged app", false, false, false, std::nullopt},
         }) {
        SCOPED_TRACE(c.name);
        TempDir t2;
        FakePlatform q;
        q.home = t2.mkdir("home");
        q.set_env("APPDATA", t2 / "roaming");
        q.set_env("LOCALAPPDATA", t2 / "local");
        const std::string trad = t2 / "roaming/Claude/claude_desktop_config.json";
        const std::string msix = t2 / "local/Packages/Claude_pzs8/LocalCache/Roaming/Claude/claude_desktop_config.json";
        if (c.packaged) t2.mkdir("local/Packages/Claude_pzs8");
        if (c.trad_fails) q.write_errors[trad] = trad_text;
        if (c.msix_fails) q.write_errors[msix] = msix_text;

        auto r = write_client_config(q, "claude-desktop", *q.home, t2 / "roaming");
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *c.error);
        } else {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, c.warnings);
        }
        const std::string want = claude_desktop_bytes(t2 / "roaming/Orvyne/orvyne-mcp-service");
        if (!c.trad_fails) {
            EXPECT_EQ(TempDir::read(trad), want);
        }
        if (c.packaged && !c.msix_fails) {
            EXPECT_EQ(TempDir::read(msix), want);
        }
        EXPECT_EQ(std::filesystem::exists(msix), c.packaged && !c.msix_fails);
    }
}

TEST_F(ConfigWriters, ClaudeDesktopCommandPathIsWrittenAsText) {
    // Non-ASCII unescaped, a backslash doubled as JSON requires.
    const std::string odd = t / "Jos\xC3\xA9\\Roaming";
    p.set_env("APPDATA", odd);
    ASSERT_TRUE(write_claude_desktop_config(p, t / "a.json"));
    EXPECT_NE(TempDir::read(t / "a.json").find("\"command\": " + json(odd + "/Orvyne/orvyne-mcp-service").dump()),
              std::string::npos);

    p.environment.erase("APPDATA");

    p.home.reset();
    auto r = write_claude_desktop_config(p, t / "c.json");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "could not determine home directory");
}

// A file the writer cannot make sense of is the user's data: it stays byte
// for byte and the failure names the file and the problem.
TEST_F(ConfigWriters, UnusableFilesAreLeftUnchanged) {
    struct Case { std::string before; std::string problem; };
    for (const auto& c : std::vector<Case>{
             {"{\n  // comment\n  \"a\": 1\n}\n", "is not valid JSON (line 2, column 3)"},
             {"{\"a\": 1,}", "is not valid JSON (line 1, column 9)"},
             {"{\n  \"mcpServers\": {},\n}\n", "is not valid JSON (line 3, column 1)"},
             {"\xEF\xBB\xBF{\"a\": [1,]}", "is not valid JSON (line 1, column 10)"},
             {"{\"caf\xC3\xA9\": x}", "is not valid JSON (line 1, column 10)"},
             {"{\"a\":", "is not valid JSON (line 1, column 6)"},
             {"{} x", "is not valid JSON (line 1, column 4)"},
             {"{\"a\": \"\\ud800\"}", "is not valid JSON (line 1, column 14)"},
             {"{'a': 1}", "is not valid JSON (line 1, column 2)"},
             {"{\"a\": 1e999}", "is not valid JSON (a number is out of range)"},
             {"\xFF\xFE{\0}", "is not UTF-8 text"},
             {"{\"a\": \"\xC3\"}", "is not UTF-8 text"},
             {"{\"a\": \"\xED\xA0\x80\"}", "is not UTF-8 text"},
             {"[]", "holds a JSON array, not an object"},
             {"{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}", "nests deeper than 512 levels"},
             {"\"text\"", "holds a JSON string, not an object"},
             {"42", "holds a JSON number, not an object"},
             {"true", "holds a JSON boolean, not an object"},
         }) {
        for (const char* id : {"cursor", "claude-code"}) {
            const std::string file = std::string(id) == "cursor" ? "home/.cursor/mcp.json" : "home/.claude.json";
            const std::string path = t.write(file, c.before);
            auto r = write(id);
            ASSERT_FALSE(r) << c.before;
            EXPECT_EQ(r.error(), path + " " + c.problem + "; left unchanged");
            EXPECT_EQ(TempDir::read(path), c.before);
        }
    }
}

TEST_F(ConfigWriters, UnreadableFileIsLeftUnchanged) {
    const std::string path = t.write("home/.cursor/mcp.json", "{\"mine\": 1}");
    p.read_errors[path] = "Permission denied (os error 13)";
    auto r = write("cursor");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), path + " could not be read: Permission denied (os error 13); left unchanged");
    EXPECT_EQ(TempDir::read(path), "{\"mine\": 1}");

    // The same for Claude Desktop, inside its combined message.
    const std::string trad = t.write("roaming/Claude/claude_desktop_config.json", "{oops");
    auto d = write("claude-desktop");
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), "traditional: " + trad + " is not valid JSON (line 1, column 2); left unchanged");
}

TEST_F(ConfigWriters, FailedWriteReportsTheSystemTextAndKeepsTheOldFile) {
    const std::string path = t.write("home/.cursor/mcp.json", "{\"mine\": 1}");
    p.write_errors[path] = "The process cannot access the file (os error 32)";
    auto r = write("cursor");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The process cannot access the file (os error 32)");
    EXPECT_EQ(TempDir::read(path), "{\"mine\": 1}");
}

TEST_F(ConfigWriters, FoldersInTheWayFailWithTheSystemText) {
    // A file where the parent folder should be.
    t.write("home/.codeium", "");
    auto r = write("windsurf");
    ASSERT_FALSE(r);
    const std::string folder_failure = t / "home/.codeium/windsurf" + " could not be created: ";
    EXPECT_TRUE(r.error().starts_with(folder_failure)) << r.error();
    EXPECT_TRUE(r.error().ends_with(")") && r.error().find(" (os error ") != std::string::npos) << r.error();

    // A folder where the file should be.
    t.mkdir("home/.cursor/mcp.json");
    auto f = write("cursor");
    ASSERT_FALSE(f);
    EXPECT_TRUE(f.error().ends_with(")") && f.error().find(" (os error ") != std::string::npos) << f.error();
    EXPECT_TRUE(std::filesystem::is_directory(t / "home/.cursor/mcp.json"));
}

TEST(ReadConfigJson, GivesTheRootAsReadWithDuplicateKeysLastWins) {
    TempDir t;
    FakePlatform p;
    auto missing = read_config_json(p, t / "none.json");
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, json::object());
    auto null_root = read_config_json(p, t.write("n.json", "null"));
    ASSERT_TRUE(null_root);
    EXPECT_TRUE(null_root->is_null());
    auto dup = read_config_json(p, t.write("d.json", "\xEF\xBB\xBF {\"k\": 1, \"k\": {\"z\": 2}} \n"));
    ASSERT_TRUE(dup);
    EXPECT_EQ(*dup, json({{"k", {{"z", 2}}}}));
}

TEST(WriteConfigJson, CreatesParentsAndWritesTheExactForm) {
    TempDir t;
    FakePlatform p;
    const std::string path = t / "a/b/c/x.json";
    ASSERT_TRUE(write_config_json(p, path, json{{"b", json::array({1, "\xE2\x9C\x93"})}, {"a", nullptr}}));
    EXPECT_EQ(TempDir::read(path), "{\n  \"a\": null,\n  \"b\": [\n    1,\n    \"\xE2\x9C\x93\"\n  ]\n}\n");
}

}  // namespace
}  // namespace orvyne::installer

namespace orvyne::installer {
namespace {

// Install then uninstall brings every file back to what it meant before: the
// same JSON value, whatever else it held; a file that had no entry of ours is
// not rewritten, and the block file that was ours alone is gone. Containers
// stay (clients make them themselves), so one made by the install stays
// behind empty.
TEST_F(ConfigWriters, RemovalRestoresWhatEachFileMeant) {
    struct Case { const char* id; std::string file; std::string before; };
    const std::vector<Case> cases{
        {"claude-code", "home/.claude.json",
         R"({"numStartups": 12, "projects": {"/w": {"mcpServers": {"p": {"command": "x"}}}}, "mcpServers": {}})"},
        {"claude-code", "home/.claude/settings.json",
         R"j({"permissions": {"allow": ["Bash(ls)"]}, "mcpServers": {}})j"},
        {"claude-desktop", "roaming/Claude/claude_desktop_config.json",
         R"({"mcpServers": {"fs": {"command": "npx", "args": ["-y", "fs"]}}, "globalShortcut": "Ctrl+Space"})"},
        {"cursor", "home/.cursor/mcp.json", R"({"mcpServers": {"gh": {"url": "https://gh.example/mcp"}}})"},
        {"windsurf", "home/.codeium/windsurf/mcp_config.json", R"({"mcpServers": {"orvyne-old": {"serverUrl": "x"}}})"},
        {"cline", "roaming/Code/User/globalStorage/saoudrizwan.claude-dev/settings/cline_mcp_settings.json",
         R"({"mcpServers": {"a": {"type": "stdio", "command": "a", "disabled": true}}})"},
        {"roo-code", "roaming/Code/User/globalStorage/rooveterinaryinc.roo-cline/settings/mcp_settings.json",
         R"({"mcpServers": {}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.before);
        TempDir t2;
        FakePlatform q;
        q.home = t2.mkdir("home");
        q.set_env("APPDATA", t2 / "roaming");
        q.set_env("LOCALAPPDATA", t2 / "local");
        t2.write(c.file, c.before);
        ASSERT_TRUE(write_client_config(q, c.id, *q.home, t2 / "roaming"));
        ASSERT_NE(json::parse(TempDir::read(t2 / c.file)), json::parse(c.before));

        auto r = remove_client_config(q, c.id, *q.home, t2 / "roaming");
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(*r);
        EXPECT_EQ(json::parse(TempDir::read(t2 / c.file)), json::parse(c.before));
        EXPECT_FALSE(std::filesystem::exists(t2 / "home/.continue/mcpServers/orvyne.json"));

        // Nothing of ours is left: the second removal finds nothing and
        // writes nothing.
        const std::string after = TempDir::read(t2 / c.file);
        q.calls.clear();
        r = remove_client_config(q, c.id, *q.home, t2 / "roaming");
        ASSERT_TRUE(r) << r.error();
        EXPECT_FALSE(*r);
        EXPECT_EQ(TempDir::read(t2 / c.file), after);
    }
}

TEST_F(ConfigWriters, RemovalTouchesNoFileWithoutOurEntry) {
    const std::string odd = "{ \"mcpServers\" : {\"x\": {\"url\": \"u\"}},\n  \"b\": 1e2 }\n";
    struct Case { const char* id; std::string file; std::string bytes; };
    for (const auto& c : std::vector<Case>{
             {"cursor", "home/.cursor/mcp.json", odd},
             {"windsurf", "home/.codeium/windsurf/mcp_config.json", "{\"mcpServers\": []}"},
             {"continue", "home/.continue/config.json", "{\"experimental\": {\"modelContextProtocolServers\": {}}}"},
             // Somebody else's block file with our name but another server.
             {"continue", "home/.continue/mcpServers/orvyne.json", "{\"mcpServers\": {\"mine\": {}}}"},
         }) {
        SCOPED_TRACE(c.bytes);
        t.write(c.file, c.bytes);
        auto r = remove_client_config(p, c.id, home, roaming);
        ASSERT_TRUE(r) << r.error();
        EXPECT_FALSE(*r);
        EXPECT_EQ(TempDir::read(t / c.file), c.bytes);
        std::filesystem::remove(t / c.file);
    }
    // No file at all: nothing is created.
    for (const auto& client : client_catalogue()) {
        auto r = remove_client_config(p, client.id, home, roaming);
        ASSERT_TRUE(r) << r.error();
        EXPECT_FALSE(*r);
    }
    EXPECT_TRUE(all_files().empty());
}

TEST_F(ConfigWriters, RemovalFailuresLeaveTheFileAndNameIt) {
    const std::string path = t.write("home/.cursor/mcp.json", "{\"mcpServers\": {\"orvyne\": {}},");
    auto r = remove_client_config(p, "cursor", home, roaming);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), path + " is not valid JSON (line 1, column 31); left unchanged");
    EXPECT_EQ(TempDir::read(path), "{\"mcpServers\": {\"orvyne\": {}},");

    t.write("home/.cursor/mcp.json", "{\"mcpServers\": {\"orvyne\": {}}}");
    p.write_errors[path] = "Access is denied. (os error 5)";
    r = remove_client_config(p, "cursor", home, roaming);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Access is denied. (os error 5)");

    r = remove_client_config(p, "vs-code", home, roaming);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Unknown client id: vs-code");
}

// The packaged app's copy goes too, and one that cannot be read does not
// keep the traditional file from being cleaned.
TEST_F(ConfigWriters, RemovalCoversThePackagedCopy) {
    t.mkdir("local/Packages/Claude_pzs8");
    ASSERT_TRUE(write("claude-desktop"));
    const std::string trad = t / "roaming/Claude/claude_desktop_config.json";
    const std::string msix = t / "local/Packages/Claude_pzs8/LocalCache/Roaming/Claude/claude_desktop_config.json";
    ASSERT_TRUE(json::parse(TempDir::read(msix))["mcpServers"].contains("orvyne"));
    auto r = remove_client_config(p, "claude-desktop", home, roaming);
    ASSERT_TRUE(r) << r.error();
    const std::string emptied = "{\n  \"mcpServers\": {}\n}\n";
    EXPECT_EQ(TempDir::read(trad), emptied);
    EXPECT_EQ(TempDir::read(msix), emptied);

    ASSERT_TRUE(write("claude-desktop"));
    p.read_errors[msix] = "Access is denied. (os error 5)";
    r = remove_client_config(p, "claude-desktop", home, roaming);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), msix + " could not be read: Access is denied. (os error 5); left unchanged");
    EXPECT_EQ(TempDir::read(trad), emptied);
}

}  // namespace
}  // namespace orvyne::installer

namespace orvyne::installer {
namespace {

using nlohmann::json;
using test::FakePlatform;
using test::TempDir;

struct EditedClient {
    const char* id;
    const char* file;  // below the temporary folder
};
const std::vector<EditedClient> kEditedClients{
    {"vscode", "roaming/Code/User/mcp.json"},
    {"copilot-cli", "home/.copilot/mcp-config.json"},
    {"gemini-cli", "home/.gemini/settings.json"},
    {"qwen-code", "home/.qwen/settings.json"},
    {"opencode", "home/.config/opencode/opencode.json"},
    {"zed", "roaming/zed/settings.json"},
    {"lm-studio", "home/.lmstudio/mcp.json"},
};

// Files as people keep them, for every client whose file is edited in
// place: install adds only our entry, a second install changes nothing,
// and uninstall gives back the bytes that were there.
TEST_F(ConfigWriters, EditedFilesRoundTripByteForByte) {
    const std::vector<std::string> files{
        "{\n  // settings\n  \"theme\": \"dark\", // mine\n  /* block */\n  \"n\": 1.50e3\n}\n",
        "\xEF\xBB\xBF{\r\n\t\"a\": [1, 2,],\r\n\t\"b\": {\"c\": true,},\r\n}\r\n",
        "{\n    \"servers\": {},\n    \"mcpServers\": {},\n    \"mcp\": {},\n    \"context_servers\": {}\n}",
        "{\"servers\": {\"x\": {\"url\": \"u\"}}, \"mcpServers\": {\"x\": {\"url\": \"u\"}}, \"mcp\": {\"x\": {}},"
        " \"context_servers\": {\"x\": {}}}",
        "// only a comment\n",
        "{}",
    };
    for (const auto& c : kEditedClients) {
        for (const auto& before : files) {
            SCOPED_TRACE(std::string(c.id) + ": " + before);
            const std::string path = t.write(c.file, before);
            auto r = write(c.id);
            ASSERT_TRUE(r) << r.error();
            EXPECT_TRUE(r->empty());
            const std::string installed = TempDir::read(path);
            EXPECT_NE(installed, before);
            if (before.starts_with("\xEF\xBB\xBF")) {
                EXPECT_TRUE(installed.starts_with("\xEF\xBB\xBF{\r\n\t\"a\": [1, 2,],\r\n"));
            }
            if (std::string(c.id) == "qwen-code") {
                EXPECT_EQ(installed.find("},\r\n}"), std::string::npos);
                EXPECT_EQ(installed.find("},\n}"), std::string::npos);
            }
            auto state = inspect_client_config(p, c.id, home, roaming);
            ASSERT_TRUE(state);
            ASSERT_EQ(state->size(), 1u);
            EXPECT_EQ(state->front().state, EntryState::current) << state->front().detail;

            ASSERT_TRUE(write(c.id));
            EXPECT_EQ(TempDir::read(path), installed);

            auto removed = remove_client_config(p, c.id, home, roaming);
            ASSERT_TRUE(removed) << removed.error();
            EXPECT_TRUE(*removed);
            std::string want = before;
            // Qwen Code stops at a trailing comma, so none is written after
            // our entry; the user's one before it is gone with the entry.
            if (std::string(c.id) == "qwen-code" && want.find(",\r\n}") != std::string::npos)
                want.erase(want.rfind(",\r\n}"), 1);
            EXPECT_EQ(TempDir::read(path), want);
            removed = remove_client_config(p, c.id, home, roaming);
            ASSERT_TRUE(removed) << removed.error();
            EXPECT_FALSE(*removed);
        }
        // No file: made by the install and gone again after the uninstall.
        std::filesystem::remove(t / c.file);
        ASSERT_TRUE(write(c.id));
        ASSERT_TRUE(remove_client_config(p, c.id, home, roaming));
        EXPECT_FALSE(std::filesystem::exists(t / c.file)) << c.id;
    }
}

// An entry of ours changed by hand is the user's: install puts ours back
// in its place, uninstall leaves it with a warning naming the file.
TEST_F(ConfigWriters, EditedFilesKeepEntriesChangedByHand) {
    const std::string before =
        "{\n  // mine\n  \"mcpServers\": {\n    \"orvyne\": {\"url\": \"http://127.0.0.1:9/mcp\"}\n  }\n}\n";
    const std::string path = t.write("home/.lmstudio/mcp.json", before);
    auto state = inspect_client_config(p, "lm-studio", home, roaming);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->front().state, EntryState::different);
    EXPECT_EQ(state->front().detail,
              R"(holds {"url":"http://127.0.0.1:9/mcp"} instead of {"url":"http://127.0.0.1:37421/mcp"})");

    auto removed = remove_client_config(p, "lm-studio", home, roaming);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), path + " holds an \"orvyne\" entry that was changed by hand; left unchanged");
    EXPECT_EQ(TempDir::read(path), before);

    ASSERT_TRUE(write("lm-studio"));
    EXPECT_EQ(TempDir::read(path),
              "{\n  // mine\n  \"mcpServers\": {\n    \"orvyne\": {\"url\": \"http://127.0.0.1:37421/mcp\"}\n  }\n}\n");
}

TEST_F(ConfigWriters, EditedFilesThatDoNotParseAreLeftUnchanged) {
    struct Case {
        const char* id;
        const char* file;
        std::string before;
        std::string problem;
    };
    for (const auto& c : std::vector<Case>{
             {"zed", "roaming/zed/settings.json", "{\n  \"a\": 1\n  \"b\": 2\n}",
              "is not valid JSON (line 3, column 3)"},
             {"vscode", "roaming/Code/User/mcp.json", "{\"servers\": [] }",
              "holds \"servers\" as a JSON array, not an object"},
             {"gemini-cli", "home/.gemini/settings.json", "\xFF{}", "is not UTF-8 text"},
             {"codex", "home/.codex/config.toml", "[mcp_servers\nurl = 1\n", "is not valid TOML (line 1, column 13)"},
             {"codex", "home/.codex/config.toml", "[mcp_servers]\norvyne = { url = \"http://127.0.0.1:9/mcp\" }\n",
              "defines the server in a form that cannot be edited safely (a dotted key, an inline table or tables "
              "of its own)"},
             {"codex", "home/.codex/config.toml", "mcp_servers.orvyne.url = \"http://x\"\n",
              "defines the server in a form that cannot be edited safely (a dotted key, an inline table or tables "
              "of its own)"},
         }) {
        SCOPED_TRACE(c.before);
        const std::string path = t.write(c.file, c.before);
        auto r = write(c.id);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), path + " " + c.problem + "; left unchanged");
        EXPECT_EQ(TempDir::read(path), c.before);
    }
}

// Files outside the first two base folders, and the places the clients let
// their users move them to.
TEST_F(ConfigWriters, EnvironmentMovesTheFiles) {
    p.set_env("CODEX_HOME", t / "codex-home");
    p.set_env("XDG_CONFIG_HOME", t / "xdg");
    ASSERT_TRUE(write("codex"));
    ASSERT_TRUE(write("opencode"));
    EXPECT_TRUE(std::filesystem::exists(t / "codex-home/config.toml"));
    EXPECT_TRUE(std::filesystem::exists(t / "xdg/opencode/opencode.json"));

    // opencode.jsonc beside it is the file used.
    const std::string jsonc = t.write("xdg/opencode/opencode.jsonc", "{\n  // mine\n}\n");
    ASSERT_TRUE(write("opencode"));
    EXPECT_NE(TempDir::read(jsonc).find("\"orvyne\""), std::string::npos);
    ASSERT_TRUE(remove_client_config(p, "opencode", home, roaming));
    EXPECT_EQ(TempDir::read(jsonc), "{\n  // mine\n}\n");
}

// Cline's command-line edition reads a file of its own below ~/.cline
// (CLINE_DIR, CLINE_DATA_DIR); either edition alone gets only its file.
TEST_F(ConfigWriters, ClineEditions) {
    const std::string extension = "roaming/Code/User/globalStorage/saoudrizwan.claude-dev";
    struct Case {
        const char* name;
        std::vector<std::string> dirs;
        std::map<std::string, std::string> env;
        std::vector<std::string> written;
    };
    for (const auto& c : std::vector<Case>{
             {"extension only", {extension}, {}, {extension + "/settings/cline_mcp_settings.json"}},
             {"command line only", {"home/.cline"}, {}, {"home/.cline/data/settings/cline_mcp_settings.json"}},
             {"both",
              {extension, "home/.cline"},
              {},
              {extension + "/settings/cline_mcp_settings.json", "home/.cline/data/settings/cline_mcp_settings.json"}},
             {"CLINE_DIR", {"moved"}, {{"CLINE_DIR", "moved"}}, {"moved/data/settings/cline_mcp_settings.json"}},
             {"CLINE_DATA_DIR",
              {"home/.cline"},
              {{"CLINE_DATA_DIR", "data"}},
              {"data/settings/cline_mcp_settings.json"}},
             {"neither: asked for by name", {}, {}, {extension + "/settings/cline_mcp_settings.json"}},
         }) {
        SCOPED_TRACE(c.name);
        TempDir t2;
        FakePlatform q;
        q.home = t2.mkdir("home");
        q.set_env("APPDATA", t2 / "roaming");
        for (const auto& d : c.dirs) t2.mkdir(d);
        for (const auto& [k, v] : c.env) q.set_env(k, t2 / v);
        ASSERT_TRUE(write_client_config(q, "cline", *q.home, t2 / "roaming"));
        std::vector<std::string> found;
        for (auto& e : std::filesystem::recursive_directory_iterator(t2.path()))
            if (e.is_regular_file()) found.push_back(std::filesystem::relative(e.path(), t2.path()).generic_string());
        std::sort(found.begin(), found.end());
        auto want = c.written;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(found, want);
        for (const auto& f : found) EXPECT_EQ(TempDir::read(t2 / f), kClineNineLines);
        auto removed = remove_client_config(q, "cline", *q.home, t2 / "roaming");
        ASSERT_TRUE(removed) << removed.error();
        EXPECT_TRUE(*removed);
    }
}

// Uninstall takes Continue's old list element out of config.json too.
TEST_F(ConfigWriters, ContinueUninstallTakesTheOldElementAndTheBlockFile) {
    const std::string config =
        t.write("home/.continue/config.json", R"({"experimental": {"modelContextProtocolServers": [
        {"transport": {"type": "streamableHttp", "url": "http://127.0.0.1:37421/mcp"}}, {"name": "a"}]}})");
    t.write("home/.continue/mcpServers/orvyne.json", kTypedHttp);
    auto r = remove_client_config(p, "continue", home, roaming);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(*r);
    EXPECT_EQ(json::parse(TempDir::read(config)),
              json::parse(R"({"experimental": {"modelContextProtocolServers": [{"name": "a"}]}})"));
    EXPECT_FALSE(std::filesystem::exists(t / "home/.continue/mcpServers/orvyne.json"));
}

// What status reads for each kind of file.
TEST_F(ConfigWriters, InspectionTellsEachState) {
    struct Case {
        const char* id;
        const char* file;
        std::string bytes;
        EntryState state;
    };
    for (const auto& c : std::vector<Case>{
             {"cursor", "home/.cursor/mcp.json", kUrlOnly, EntryState::current},
             {"cursor", "home/.cursor/mcp.json", "{\"mcpServers\": {\"orvyne\": {\"url\": \"x\"}}}",
              EntryState::different},
             {"cursor", "home/.cursor/mcp.json", "{}", EntryState::absent},
             {"cursor", "home/.cursor/mcp.json", "{,}", EntryState::unparsable},
             {"zed", "roaming/zed/settings.json",
              "{\"context_servers\": {\"orvyne\": {/*c*/\"url\": \"http://127.0.0.1:37421/mcp\",}}}",
              EntryState::current},
             {"zed", "roaming/zed/settings.json", "{\"context_servers\": {}}", EntryState::absent},
             {"zed", "roaming/zed/settings.json", "{", EntryState::unparsable},
             {"codex", "home/.codex/config.toml", "[mcp_servers.orvyne]\nurl = \"http://127.0.0.1:37421/mcp\"\n",
              EntryState::current},
             {"codex", "home/.codex/config.toml", "[mcp_servers.orvyne]\nurl = \"x\"\n", EntryState::different},
             {"codex", "home/.codex/config.toml", "model = \"m\"\n", EntryState::absent},
             {"codex", "home/.codex/config.toml", "[", EntryState::unparsable},
         }) {
        SCOPED_TRACE(c.bytes);
        const std::string path = t.write(c.file, c.bytes);
        auto r = inspect_client_config(p, c.id, home, roaming);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->front().path, path);
        EXPECT_EQ(r->front().state, c.state) << r->front().detail;
        std::filesystem::remove(path);
    }
    const std::string path = t.write("home/.cursor/mcp.json", kUrlOnly);
    p.read_errors[path] = "Access is denied. (os error 5)";
    auto r = inspect_client_config(p, "cursor", home, roaming);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->front().state, EntryState::unreadable);
    EXPECT_FALSE(inspect_client_config(p, "vs-code", home, roaming));
}

}  // namespace
}  // namespace orvyne::installer
